#include "testing/StubPlatform.h"

File StubPlatform::getJavaDir(bool jdk, bool x64, const std::string& base) {
    return File(base + "/runtime/" + (jdk ? "jdk-" : "jre-") + (x64 ? "x64" : "x32"));
}
