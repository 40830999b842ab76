#include "main/JavaPreparation.h"

#include <ostream>
#include <system_error>
#include <utility>
#include <vector>

#include <jni.h>

#include "host/CurrentDirectory.h"
#include "host/SafeFile.h"
#include "host/DynamicLibrary.h"
#include "host/PathUtilities.h"
#include "host/RunLoop.h"
#include "host/TrustStore.h"
#include "main/ClassDataArchive.h"
#include "main/Utf8ToUtf16.h"
#include "settings/Settings.h"
#include "util/File.h"
#include "util/LogFile.h"

namespace {

using CreateJavaVM = jint (*)(JavaVM** vm, void** env, void* args);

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

// Finds the main class and its static main, runs it with the arguments and,
// once it returned, destroys the machine.
JavaOutcome runMain(JavaVM* vm, JNIEnv* env, LogFile& log, const std::string& mainClassName,
                    const std::list<std::string>& javaArguments, const std::string& runtimeStartFailed,
                    const std::string& gameLauncherStartFailed) {
    jclass stringClass = env->FindClass("java/lang/String");
    if (stringClass == nullptr) {
        log << "No java.lang.String in classpath!" << std::endl;
        return {runtimeStartFailed};
    }
    std::string className = mainClassName;
    for (char& c : className) {
        if (c == '.') c = '/';
    }
    jclass mainClass = env->FindClass(className.c_str());
    if (mainClass == nullptr || env->ExceptionOccurred() != nullptr) {
        log << "Main class " << mainClassName << " not found" << std::endl;
        env->ExceptionDescribe();
        return {gameLauncherStartFailed};
    }
    jmethodID mainMethod = env->GetStaticMethodID(mainClass, "main", "([Ljava/lang/String;)V");
    if (mainMethod == nullptr || env->ExceptionOccurred() != nullptr) {
        log << "Cant't find main() method" << std::endl;
        env->ExceptionDescribe();
        // The first thread shows the message, then ends the process.
        vm->DetachCurrentThread();
        return {gameLauncherStartFailed, true};
    }

    jobjectArray javaArgs =
        env->NewObjectArray(static_cast<jsize>(javaArguments.size()), stringClass, nullptr);
    jsize index = 0;
    for (const std::string& argument : javaArguments) {
        env->SetObjectArrayElement(javaArgs, index++, newJavaString(env, argument));
    }
    env->CallStaticVoidMethod(mainClass, mainMethod, javaArgs);

    vm->DetachCurrentThread();
    // Waits for the Java launcher's other threads (its windows).
    vm->DestroyJavaVM();
    return {};
}

}  // namespace

JavaPreparation::JavaPreparation(const File& library, const File& javaHome, Settings& settings,
                                 const std::string& markerPath, const std::string& dataFolder)
    : mLibraryPath(absolutePath(library)),
      mJavaHomePath(absolutePath(javaHome)),
      mJarPath(absolutePath(settings.launcherJar)),
      mStartDir(settings.startDir.getPath()),
      mMainClass(settings.mainClass),
      mJavaArguments(settings.getJavaArguments()),
      mRuntimeStartFailed(settings.msgRuntimeStartFailed),
      mGameLauncherStartFailed(settings.msgGameLauncherStartFailed),
      mMarkerPath(markerPath),
      mDataFolder(dataFolder),
      mJarHash(settings.javaLauncherHash) {
    if (mMarkerPath.empty()) return;
    // Made only where nothing is: whatever is there (a marker left behind
    // when an earlier machine ended its process, or a link, never followed)
    // keeps the start for later.
    if (!host::SafeFile::create(mMarkerPath).isOpen()) return;
    // The manifest fetch reads the trust store's files, which may be named
    // relative to the current directory, which the worker is about to change.
    host::anchorTrustPaths();
    if (!startWorker()) removeMarker();
}

bool JavaPreparation::startWorker() {
    if (mWorker.joinable()) return true;
    try {
        mWorker = std::thread([this] { work(); });
    } catch (const std::system_error& error) {
        mWorkerError = error.what();
    }
    return mWorker.joinable();
}

void JavaPreparation::removeMarker() {
    if (!mMarkerPath.empty()) File(mMarkerPath).remove();
}

JavaPreparation::~JavaPreparation() {
    {
        std::lock_guard<std::mutex> lock(mMutex);
        if (mDecision == Decision::Open) mDecision = Decision::Abandon;
    }
    mDecided.notify_all();
    if (mWorker.joinable()) mWorker.join();
}

void JavaPreparation::run(LogFile& log, host::RunLoop& loop) {
    {
        std::lock_guard<std::mutex> lock(mMutex);
        if (mDecision != Decision::Open) return;
        mDecision = Decision::Run;
        mLog = &log;
        mLoop = &loop;
    }
    mDecided.notify_all();
}

JavaOutcome JavaPreparation::finish() {
    if (mWorker.joinable()) mWorker.join();
    return mOutcome;
}

void JavaPreparation::awaitLibrary() {
    if (!mWorker.joinable()) return;
    std::unique_lock<std::mutex> lock(mMutex);
    mDecided.wait(lock, [this] { return mLibraryTried; });
}

bool JavaPreparation::enterStartDirectory() {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mDecision == Decision::Abandon) return false;
    // The result is not checked: the Java launcher then runs where it is.
    host::changeCurrentDirectory(mStartDir);
    return true;
}

JavaPreparation::Decision JavaPreparation::awaitDecision() {
    std::unique_lock<std::mutex> lock(mMutex);
    mDecided.wait(lock, [this] { return mDecision != Decision::Open; });
    return mDecision;
}

void JavaPreparation::work() {
    std::vector<std::string> held;  // log lines, written once the start is decided
    JavaVM* vm = nullptr;
    JNIEnv* env = nullptr;
    ClassDataArchive archive(mDataFolder, mJarHash, mJavaHomePath, mLibraryPath);

    // The virtual machine's threads outlive DestroyJavaVM, so the library
    // must never be unloaded.
    host::DynamicLibrary runtime(mLibraryPath, true);
    auto createJavaVM = runtime.isOpen()
                            ? reinterpret_cast<CreateJavaVM>(runtime.symbol("JNI_CreateJavaVM"))
                            : nullptr;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mLibraryTried = true;
    }
    mDecided.notify_all();
    if (!runtime.isOpen()) {
        held.push_back("Failed to open library: " + mLibraryPath);
    } else if (createJavaVM == nullptr) {
        held.push_back(std::string("Failed to find JRELoadError: ") + "JLI_Launch not found");
    } else {
        std::vector<std::string> optionTexts = {
            "-Djava.library.path=" + mJavaHomePath + "/lib",
            "-Djava.class.path=" + mJarPath,
            "-XstartOnFirstThread",
        };
        held.push_back("Java lib dir: " + optionTexts[0]);
        held.push_back("Java jar file: " + optionTexts[1]);
        for (std::string& option : archive.prepare(held)) optionTexts.push_back(std::move(option));
        std::vector<JavaVMOption> options;
        for (std::string& text : optionTexts) {
            held.push_back("Option string: " + text);
            options.push_back(JavaVMOption{text.data(), nullptr});
        }
        JavaVMInitArgs args;
        args.version = JNI_VERSION_1_8;
        args.nOptions = static_cast<jint>(options.size());
        args.options = options.data();
        args.ignoreUnrecognized = JNI_TRUE;

        // The Java launcher runs in the start directory.
        if (enterStartDirectory()) {
            jint created = createJavaVM(&vm, reinterpret_cast<void**>(&env), &args);
            if (created != 0 || vm == nullptr) {
                held.push_back("JNI_CreateJavaVM failed: " + std::to_string(created));
                vm = nullptr;
            } else {
                archive.checkUsed(held);
            }
        }
    }
    removeMarker();

    if (awaitDecision() == Decision::Abandon) {
        if (vm != nullptr) vm->DestroyJavaVM();
        archive.finishWriting(held, false);
        return;
    }
    LogFile& log = *mLog;
    StopOnExit stopLoop(*mLoop);
    for (const std::string& line : held) log << line << std::endl;
    if (vm == nullptr) {
        mOutcome = {mRuntimeStartFailed};
        return;
    }
    mOutcome = runMain(vm, env, log, mMainClass, mJavaArguments, mRuntimeStartFailed,
                       mGameLauncherStartFailed);
    // The machine is destroyed once main returned: what it wrote is whole.
    std::vector<std::string> ended;
    archive.finishWriting(ended, mOutcome.message.empty());
    for (const std::string& line : ended) log << line << std::endl;
    if (mOutcome.message.empty()) log << "Java done!" << std::endl;
}
