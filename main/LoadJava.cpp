#include "main/LoadJava.h"

#include <cstdlib>
#include <future>
#include <list>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

#include <jni.h>

#include "host/CurrentDirectory.h"
#include "host/DynamicLibrary.h"
#include "host/PathUtilities.h"
#include "host/RunLoop.h"
#include "main/Utf8ToUtf16.h"
#include "platform/Platform.h"
#include "settings/Settings.h"
#include "util/File.h"
#include "util/LogFile.h"

namespace {

using CreateJavaVM = jint (*)(JavaVM** vm, void** env, void* args);

// What the first thread still has to do once the worker has ended: tell the
// player why the game did not start, and end the process.
struct JavaOutcome {
    std::string message;  // shown when not empty
    bool exitProcess = false;
};

// Stops the first thread's loop whichever way the worker ends.
class StopOnExit {
public:
    explicit StopOnExit(host::RunLoop& loop) : mLoop(loop) {}
    ~StopOnExit() { mLoop.stop(); }
    StopOnExit(const StopOnExit&) = delete;
    StopOnExit& operator=(const StopOnExit&) = delete;

private:
    host::RunLoop& mLoop;
};

// A Java string built from UTF-16, so that characters outside the Basic
// Multilingual Plane survive (NewStringUTF takes modified UTF-8).
jstring newJavaString(JNIEnv* env, const std::string& utf8) {
    std::u16string text = utf8ToUtf16(utf8);
    std::vector<jchar> units(text.begin(), text.end());
    return env->NewString(units.data(), static_cast<jsize>(units.size()));
}

// The path made absolute against the current directory. The virtual
// machine finds its own files from where its library lies and starts in
// another directory, so relative runtime paths would point nowhere.
std::string absolutePath(const File& file) {
    const std::string& path = file.getPath();
    std::string current;
    if (path.empty() || path[0] == '/' || !host::resolvePath(".", current)) return path;
    return host::standardizePath(host::appendPathComponent(current, path));
}

JavaOutcome runJava(File& library, File& javaHome, LogFile& log, Settings& settings,
                    host::RunLoop& loop, const std::list<std::string>& javaArguments) {
    StopOnExit stopLoop(loop);
    const std::string libraryPath = absolutePath(library);
    const std::string javaHomePath = absolutePath(javaHome);
    const std::string jarPath = absolutePath(settings.launcherJar);

    // The virtual machine's threads outlive DestroyJavaVM, so the library
    // must never be unloaded.
    host::DynamicLibrary runtime(libraryPath, true);
    if (!runtime.isOpen()) {
        log << "Failed to open library: " << libraryPath << std::endl;
        return {settings.msgRuntimeStartFailed};
    }
    auto createJavaVM = reinterpret_cast<CreateJavaVM>(runtime.symbol("JNI_CreateJavaVM"));
    if (createJavaVM == nullptr) {
        log << "Failed to find JRELoadError: " << "JLI_Launch not found" << std::endl;
        return {settings.msgRuntimeStartFailed};
    }

    std::vector<std::string> optionTexts = {
        "-Djava.library.path=" + javaHomePath + "/lib",
        "-Djava.class.path=" + jarPath,
        "-XstartOnFirstThread",
    };
    log << "Java lib dir: " << optionTexts[0] << std::endl;
    log << "Java jar file: " << optionTexts[1] << std::endl;
    std::vector<JavaVMOption> options;
    for (std::string& text : optionTexts) {
        log << "Option string: " << text << std::endl;
        options.push_back(JavaVMOption{text.data(), nullptr});
    }
    JavaVMInitArgs args;
    args.version = JNI_VERSION_1_8;
    args.nOptions = static_cast<jint>(options.size());
    args.options = options.data();
    args.ignoreUnrecognized = JNI_TRUE;

    // The Java launcher runs in the start directory.
    host::changeCurrentDirectory(settings.startDir.getPath());

    JavaVM* vm = nullptr;
    JNIEnv* env = nullptr;
    jint created = createJavaVM(&vm, reinterpret_cast<void**>(&env), &args);
    if (created != 0 || vm == nullptr) {
        log << "JNI_CreateJavaVM failed: " << created << std::endl;
        return {settings.msgRuntimeStartFailed};
    }

    jclass stringClass = env->FindClass("java/lang/String");
    if (stringClass == nullptr) {
        log << "No java.lang.String in classpath!" << std::endl;
        return {settings.msgRuntimeStartFailed};
    }
    std::string className = settings.mainClass;
    for (char& c : className) {
        if (c == '.') c = '/';
    }
    jclass mainClass = env->FindClass(className.c_str());
    if (mainClass == nullptr || env->ExceptionOccurred() != nullptr) {
        log << "Main class " << settings.mainClass << " not found" << std::endl;
        env->ExceptionDescribe();
        return {settings.msgGameLauncherStartFailed};
    }
    jmethodID mainMethod = env->GetStaticMethodID(mainClass, "main", "([Ljava/lang/String;)V");
    if (mainMethod == nullptr || env->ExceptionOccurred() != nullptr) {
        log << "Cant't find main() method" << std::endl;
        env->ExceptionDescribe();
        // The first thread shows the message, then ends the process.
        vm->DetachCurrentThread();
        return {settings.msgGameLauncherStartFailed, true};
    }

    jobjectArray javaArgs =
        env->NewObjectArray(static_cast<jsize>(javaArguments.size()), stringClass, nullptr);
    jsize index = 0;
    for (const std::string& argument : javaArguments) {
        env->SetObjectArrayElement(javaArgs, index++, newJavaString(env, argument));
    }
    env->CallStaticVoidMethod(mainClass, mainMethod, javaArgs);
    log << "Java done!" << std::endl;

    vm->DetachCurrentThread();
    vm->DestroyJavaVM();
    return {};
}

}  // namespace

void dummyCallback(void* info) { (void)info; }

void loadJava(File& library, File& javaHome, LogFile& log, Settings& settings,
              Platform* platform) {
    const std::list<std::string> javaArguments = settings.getJavaArguments();
    host::RunLoop runLoop;
    std::future<JavaOutcome> worker;
    try {
        worker = std::async(std::launch::async, [&] {
            return runJava(library, javaHome, log, settings, runLoop, javaArguments);
        });
    } catch (const std::system_error& error) {
        log << "Failed to start the Java thread: " << error.what() << std::endl;
        platform->showMessageBox(settings.msgRuntimeStartFailed, settings);
        return;
    }
    // Never signalled: on macOS a loop without sources would return at once.
    runLoop.addSource(&dummyCallback, nullptr);
    runLoop.run();
    // Message boxes belong to the first thread.
    JavaOutcome outcome = worker.get();
    if (!outcome.message.empty()) platform->showMessageBox(outcome.message, settings);
    if (outcome.exitProcess) std::exit(-1);
}
