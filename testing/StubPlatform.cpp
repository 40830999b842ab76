/*
 * Builds the Java folder path: false, true and "/b" give "/b/runtime/jre-x64".
 */
#include "testing/StubPlatform.h"

namespace testing_support {

File StubPlatform::getJavaDir(bool jdk, bool x64, const std::string& base) {
    return File(base + "/runtime/" + (jdk ? "jdk-" : "jre-") + (x64 ? "x64" : "x32"));
}

}  // namespace testing_support
