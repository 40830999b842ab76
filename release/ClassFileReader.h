#pragma once

#include <string>
#include <vector>

// Reads what a Java class file declares (its constant pool, name and
// methods), as the virtual machine's loader does, without a JDK: enough to
// tell whether a launcher archive's main class can be started. Stateless;
// reports by its result with an error text.
class ClassFileReader {
public:
    static const unsigned kPublic = 0x0001;
    static const unsigned kStatic = 0x0008;

    struct Method {
        std::string name;
        std::string descriptor;  // "([Ljava/lang/String;)V"
        unsigned flags = 0;
    };
    struct ClassFile {
        std::string name;  // "net/orvanta/launcher/Main"
        std::vector<Method> methods;

        // Declares public static void main(String[]).
        bool hasMain() const;
    };

    // False, with error, when the bytes are not a whole class file.
    static bool read(const std::string& bytes, ClassFile& classFile, std::string& error);
};
