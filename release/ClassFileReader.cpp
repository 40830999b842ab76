/*
 * Reads a Java class file front to back with a single cursor, the calls following the order of the
 * format. The constant pool is kept because later parts name things by index into it; most of the
 * rest is only measured and passed over. A read that would run past the end fails, and the failure
 * travels up as false until it becomes an error text.
 */
#include "release/ClassFileReader.h"

namespace {

// Big-endian reads that stop at the end of the bytes.
class Reader {
public:
    explicit Reader(const std::string& bytes) : mBytes(bytes) {}
    bool u1(unsigned& value) { return number(1, value); }
    bool u2(unsigned& value) { return number(2, value); }
    bool u4(unsigned& value) { return number(4, value); }
    bool skip(size_t count) {
        // mAt never exceeds the size, so this subtraction cannot wrap, whereas mAt + count could
        // for a huge count.
        if (mBytes.size() - mAt < count) return false;
        mAt += count;
        return true;
    }
    bool text(size_t count, std::string& value) {
        if (mBytes.size() - mAt < count) return false;
        value = mBytes.substr(mAt, count);
        mAt += count;
        return true;
    }
    bool atEnd() const { return mAt == mBytes.size(); }

private:
    bool number(size_t count, unsigned& value) {
        if (mBytes.size() - mAt < count) return false;
        value = 0;
        // The bytes CA FE become 0xCA, then 0xCA << 8 | 0xFE = 0xCAFE. The cast keeps a byte above
        // 0x7F from being sign-extended.
        for (size_t i = 0; i < count; ++i) value = value << 8 | static_cast<unsigned char>(mBytes[mAt + i]);
        mAt += count;
        return true;
    }

    const std::string& mBytes;
    size_t mAt = 0;
};

// The constant pool's texts and class entries, by index.
struct Pool {
    std::vector<std::string> utf8;
    std::vector<bool> isUtf8;
    std::vector<unsigned> classNameIndex;  // 0: not a class entry

    bool textAt(unsigned index, std::string& value) const {
        // Index 0 names no entry, so the 0 that classNameIndex holds for other kinds of entry is
        // refused here too.
        if (index == 0 || index >= utf8.size() || !isUtf8[index]) return false;
        value = utf8[index];
        return true;
    }
};

bool readPool(Reader& reader, Pool& pool) {
    unsigned count = 0;
    if (!reader.u2(count) || count == 0) return false;
    pool.utf8.assign(count, "");
    pool.isUtf8.assign(count, false);
    pool.classNameIndex.assign(count, 0);
    for (unsigned i = 1; i < count; ++i) {
        unsigned tag = 0, value = 0;
        if (!reader.u1(tag)) return false;
        switch (tag) {
            case 1:  // Utf8
                if (!reader.u2(value) || !reader.text(value, pool.utf8[i])) return false;
                pool.isUtf8[i] = true;
                break;
            case 7:  // Class
                // The name may stand later in the pool, so only its index is kept, to be looked up
                // once the pool is complete.
                if (!reader.u2(pool.classNameIndex[i])) return false;
                break;
            case 8: case 16: case 19: case 20:  // String, MethodType, Module, Package
                if (!reader.skip(2)) return false;
                break;
            case 15:  // MethodHandle
                if (!reader.skip(3)) return false;
                break;
            case 3: case 4: case 9: case 10: case 11: case 12: case 17: case 18:
                if (!reader.skip(4)) return false;
                break;
            case 5: case 6:  // Long, Double: two entries
                if (!reader.skip(8)) return false;
                // A Long at index 5 also takes 6, so the next tag belongs to 7; slot 6 stays
                // without text or class.
                ++i;
                break;
            default:
                return false;
        }
    }
    return true;
}

bool skipAttributes(Reader& reader, unsigned count) {
    for (unsigned a = 0; a < count; ++a) {
        unsigned name = 0, length = 0;
        if (!reader.u2(name) || !reader.u4(length) || !reader.skip(length)) return false;
    }
    return true;
}

// Fields and methods share one form; methods are kept when asked.
bool readMembers(Reader& reader, const Pool& pool, std::vector<ClassFileReader::Method>* methods) {
    unsigned count = 0;
    if (!reader.u2(count)) return false;
    for (unsigned i = 0; i < count; ++i) {
        ClassFileReader::Method member;
        unsigned nameIndex = 0, descriptorIndex = 0, attributes = 0;
        // textAt reads no bytes, so it can stand between the reads. A bad index refuses the file
        // even for fields, which are not kept.
        if (!reader.u2(member.flags) || !reader.u2(nameIndex) || !reader.u2(descriptorIndex) ||
            !pool.textAt(nameIndex, member.name) || !pool.textAt(descriptorIndex, member.descriptor) ||
            !reader.u2(attributes))
            return false;
        if (!skipAttributes(reader, attributes)) return false;
        if (methods) methods->push_back(member);
    }
    return true;
}

}  // namespace

bool ClassFileReader::ClassFile::hasMain() const {
    // The mask lets other flags pass: 0x0019 & 0x0009 is 0x0009 and counts, 0x0008 & 0x0009 is
    // 0x0008 and does not.
    for (const Method& method : methods)
        if (method.name == "main" && method.descriptor == "([Ljava/lang/String;)V" &&
            (method.flags & (kPublic | kStatic)) == (kPublic | kStatic))
            return true;
    return false;
}

bool ClassFileReader::read(const std::string& bytes, ClassFile& classFile, std::string& error) {
    Reader reader(bytes);
    unsigned magic = 0, minor = 0, major = 0;
    if (!reader.u4(magic) || magic != 0xCAFEBABEu || !reader.u2(minor) || !reader.u2(major)) {
        error = "it is not a class file";
        return false;
    }
    Pool pool;
    ClassFile read;
    unsigned flags = 0, thisClass = 0, superClass = 0, interfaces = 0, attributes = 0;
    // thisClass is checked against the pool before it serves as an index, and superClass is read
    // just to move past it. Bytes left over at the end also count as damage.
    if (!readPool(reader, pool) || !reader.u2(flags) || !reader.u2(thisClass) || thisClass >= pool.classNameIndex.size() ||
        !pool.textAt(pool.classNameIndex[thisClass], read.name) || !reader.u2(superClass) || !reader.u2(interfaces) ||
        !reader.skip(2 * static_cast<size_t>(interfaces)) || !readMembers(reader, pool, nullptr) ||
        !readMembers(reader, pool, &read.methods) || !reader.u2(attributes) || !skipAttributes(reader, attributes) ||
        !reader.atEnd()) {
        error = "its class file is damaged";
        return false;
    }
    // Assigned only after the whole file was accepted, so a failed read leaves the caller's
    // classFile as it was.
    classFile = read;
    return true;
}
