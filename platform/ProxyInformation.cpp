#include "platform/ProxyInformation.h"

#include "host/ProxyChoice.h"

ProxyInformation ProxyInformation::instance;

void ProxyInformation::fillFor(const std::string& url, bool askSystem) {
    ProxyInformation& info = instance;
    info = ProxyInformation();
    info.mBypassList = host::ProxyChoice::environmentBypass();
    const std::string environment = host::ProxyChoice::environmentProxy(url);
    if (!environment.empty()) {
        info.mManualProxy = host::ProxyChoice::withoutCredentials(environment);
        return;
    }
    if (!askSystem) return;
    const host::ProxyRoute route = host::ProxyChoice::routeFor(url);
    if (route.source == host::ProxyRoute::Source::System) info.mManualProxy = route.shown;
}
