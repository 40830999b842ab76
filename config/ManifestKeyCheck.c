/* Run at configuration time on the manifest signing keys given to the
 * build: each argument must be base64 of a canonical encoding of an Ed25519
 * point of prime order (libsodium's point validation), which refuses the
 * small-order points and non-canonical encodings that would let forged
 * signatures verify. Prints one line per refused key; exits 1 when any is. */
#include <sodium.h>
#include <stdio.h>
#include <string.h>

int main(int argc, char** argv) {
    if (sodium_init() < 0) {
        printf("libsodium cannot be initialised\n");
        return 2;
    }
    int refused = 0;
    for (int i = 1; i < argc; ++i) {
        unsigned char key[64];
        size_t length = 0;
        if (sodium_base642bin(key, sizeof key, argv[i], strlen(argv[i]), NULL, &length, NULL,
                              sodium_base64_VARIANT_ORIGINAL) != 0 ||
            length != crypto_core_ed25519_BYTES) {
            printf("\"%s\" is not base64 of a 32-byte public key\n", argv[i]);
            refused = 1;
        } else if (!crypto_core_ed25519_is_valid_point(key)) {
            printf("\"%s\" is a weak key: not the canonical encoding of a point of prime order\n", argv[i]);
            refused = 1;
        }
    }
    return refused;
}
