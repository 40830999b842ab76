// Stands in for a runtime's virtual machine library whose JNI_CreateJavaVM
// ends the process, as a broken runtime's can while it initialises.
#include <cstdlib>

extern "C" __attribute__((visibility("default"))) int JNI_CreateJavaVM(void** vm, void** env,
                                                                      void* args) {
    (void)vm;
    (void)env;
    (void)args;
    std::exit(1);
}
