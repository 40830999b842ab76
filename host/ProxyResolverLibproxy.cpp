#include "host/ProxyResolver.h"

#include <condition_variable>
#include <cstdlib>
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

// A factory and its calls. Factories are never freed: freeing one unloads
// its plug-ins, the PAC runner's JavaScript engine among them, whose
// threads would go on in unmapped code. Each stays listed to the process's
// end.
struct Factory {
    pxProxyFactory* factory;
    GetProxies getProxies;
    FreeProxies freeProxies;
};

std::shared_ptr<const Factory> keep(const Factory& made) {
    static std::mutex mutex;
    // Never destroyed, not even at exit: a question's thread may still run
    // then, and the factories stay reachable to the process's end.
    static std::vector<std::shared_ptr<const Factory>>& kept =
        *new std::vector<std::shared_ptr<const Factory>>();  // guarded by mutex
    std::lock_guard<std::mutex> lock(mutex);
    kept.push_back(std::make_shared<const Factory>(made));
    return kept.back();
}

// One question, shared by the asking thread and the thread that runs it,
// which may outlive the asking call.
struct Question {
    std::mutex mutex;
    std::condition_variable answered;
    bool done = false;                  // guarded by mutex
    std::vector<std::string> proxies;  // guarded by mutex
};

// Whether the process runs in a desktop session, whose settings libproxy
// reads; outside one it would answer "direct://" after loading its
// plug-ins (GLib and a JavaScript engine among them) for nothing.
bool inDesktopSession() {
    for (const char* name : {"DESKTOP_SESSION", "GNOME_DESKTOP_SESSION_ID", "KDE_FULL_SESSION", "XDG_CURRENT_DESKTOP"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && value[0] != '\0') return true;
    }
    return false;
}

class LibproxyResolver : public ProxyResolver {
public:
    explicit LibproxyResolver(std::string libraryPath) : mLibraryPath(std::move(libraryPath)) {}

    SystemProxies proxiesFor(const std::string& url, std::chrono::milliseconds limit) override {
        std::lock_guard<std::mutex> lock(mMutex);
        SystemProxies result;
        if (!inDesktopSession() || !load()) return result;
        if (mHanging) {
            std::lock_guard<std::mutex> hanging(mHanging->mutex);
            if (!mHanging->done) {
                result.outcome = SystemProxies::Outcome::TimedOut;
                return result;
            }
        }
        mHanging.reset();
        auto question = std::make_shared<Question>();
        // The thread shares the factory (the library stays loaded), so it
        // may run past this call and this resolver.
        std::thread([question, url, factory = mFactory] {
            std::vector<std::string> proxies;
            if (char** list = factory->getProxies(factory->factory, url.c_str())) {
                for (char** entry = list; *entry != nullptr; ++entry) proxies.emplace_back(*entry);
                factory->freeProxies(list);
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
            auto get = reinterpret_cast<GetProxies>(mLibrary->symbol("px_proxy_factory_get_proxies"));
            auto release = reinterpret_cast<FreeProxies>(mLibrary->symbol("px_proxy_factory_free_proxies"));
            if (make == nullptr || get == nullptr || release == nullptr) return false;
            if (pxProxyFactory* made = make()) mFactory = keep(Factory{made, get, release});
        }
        return mFactory != nullptr;
    }

    const std::string mLibraryPath;
    std::mutex mMutex;  // one question at a time; guards what follows
    bool mTried = false;
    // Kept loaded: a question's thread may outlive this resolver.
    std::optional<DynamicLibrary> mLibrary;
    std::shared_ptr<const Factory> mFactory;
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
