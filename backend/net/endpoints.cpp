/*
 * Builds the record of service addresses from fixed production values, then lets each environment
 * setting replace its own slot.
 */
#include "net/endpoints.h"

#include "utilities/paths.h"

namespace tarnwick::net {
namespace {

void override(std::string& slot, const char* variable) {
    // Slashes go before the emptiness test: "host//" becomes "host", while "/" alone becomes empty
    // and keeps the default.
    std::string value = envOr(variable);
    while (!value.empty() && value.back() == '/') value.pop_back();
    if (!value.empty()) slot = value;
}

}  // namespace

Endpoints Endpoints::production() {
    return {"https://dev.azure.com", "https://tarnwick.blob.core.windows.net/tarnwick-app",
            "https://tarnwick-ga-relay.azurewebsites.net"};
}

Endpoints Endpoints::fromEnvironment() {
    Endpoints e = production();
    override(e.devops, "TARNWICK_DEVOPS_URL");
    override(e.updateStore, "TARNWICK_UPDATE_STORE_URL");
    override(e.analytics, "TARNWICK_ANALYTICS_URL");
    return e;
}

}  // namespace tarnwick::net
