#include "host/ProxyResolver.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "host/DynamicLibrary.h"

namespace host {

namespace {

// libproxy's C interface.
struct pxProxyFactory;
using FactoryNew = pxProxyFactory* (*)();
using GetProxies = char** (*)(pxProxyFactory*, const char*);
using FreeProxies = void (*)(char**);

// One question, shared by the asking thread and the thread that runs it,
// which may outlive the asking call.
struct Question {
    std::mutex mutex;
    std::condition_variable answered;
    bool done = false;                  // guarded by mutex
    std::vector<std::string> proxies;  // guarded by mutex
};

class LibproxyResolver : public ProxyResolver {
public:
    explicit LibproxyResolver(std::string libraryPath) : mLibraryPath(std::move(libraryPath)) {}

    SystemProxies proxiesFor(const std::string& url, std::chrono::milliseconds limit) override {
        std::lock_guard<std::mutex> lock(mMutex);
        SystemProxies result;
        if (!load()) return result;
        if (mHanging) {
            std::lock_guard<std::mutex> hanging(mHanging->mutex);
            if (!mHanging->done) {
                result.outcome = SystemProxies::Outcome::TimedOut;
                return result;
            }
        }
        mHanging.reset();
        auto question = std::make_shared<Question>();
        // The factory and the calls stay valid to the process's end, so the
        // thread may run past this call.
        std::thread([question, url, factory = mFactory, get = mGet, release = mFree] {
            std::vector<std::string> proxies;
            if (char** list = get(factory, url.c_str())) {
                for (char** entry = list; *entry != nullptr; ++entry) proxies.emplace_back(*entry);
                release(list);
            }
            std::lock_guard<std::mutex> done(question->mutex);
            question->proxies = std::move(proxies);
            question->done = true;
            question->answered.notify_all();
        }).detach();
        std::unique_lock<std::mutex> wait(question->mutex);
        if (!question->answered.wait_for(wait, limit, [&] { return question->done; })) {
            mHanging = question;
            result.outcome = SystemProxies::Outcome::TimedOut;
            return result;
        }
        result.outcome = SystemProxies::Outcome::Answered;
        result.proxies = question->proxies;
        return result;
    }

private:
    // Loads the library and makes its factory at the first call; false
    // when either failed (then and at every later call).
    bool load() {
        if (!mTried) {
            mTried = true;
            mLibrary.emplace(mLibraryPath, /*keepLoaded=*/true);
            auto make = reinterpret_cast<FactoryNew>(mLibrary->symbol("px_proxy_factory_new"));
            mGet = reinterpret_cast<GetProxies>(mLibrary->symbol("px_proxy_factory_get_proxies"));
            mFree = reinterpret_cast<FreeProxies>(mLibrary->symbol("px_proxy_factory_free_proxies"));
            // Never freed: a question that timed out may still use it.
            if (make != nullptr && mGet != nullptr && mFree != nullptr) mFactory = make();
        }
        return mFactory != nullptr;
    }

    const std::string mLibraryPath;
    std::mutex mMutex;  // one question at a time; guards what follows
    bool mTried = false;
    std::optional<DynamicLibrary> mLibrary;
    pxProxyFactory* mFactory = nullptr;
    GetProxies mGet = nullptr;
    FreeProxies mFree = nullptr;
    std::shared_ptr<Question> mHanging;  // a question that outlasted its limit
};

}  // namespace

ProxyResolver& ProxyResolver::system() {
    static LibproxyResolver resolver(ORVANTA_PROXY_LIBRARY);
    return resolver;
}

std::unique_ptr<ProxyResolver> ProxyResolver::load(const std::string& libraryPath) {
    return std::make_unique<LibproxyResolver>(libraryPath);
}

}  // namespace host
