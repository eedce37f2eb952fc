// Usage events of the jobs: the client id, its log line and the background send.
#include "app/app.h"
#include "app/images.h"
#include "ga4/ga4.h"

namespace tarnwick {

void App::trackUsageEvent(const std::string& eventName, nlohmann::json params) const {
    std::string clientId = ga4::GetMachineID();
    shell()->logInfo("GA4 tracking at " + eventName + " for clientID: " + clientId);
    ga4::sendBackendEvent(endpoints().analytics, clientId, eventName, std::move(params));
}

void App::trackProductEvent(const std::string& eventName, const ProductInfo& product) const {
    trackUsageEvent(eventName, {{"platform", product.Platform},
                                {"chipset", product.ChipSetName},
                                {"boardName", product.BoardName},
                                {"systemVersion", product.SystemVersion},
                                {"distroVersion", product.DistroVersion},
                                {"debug_mode", 1}});
}

}  // namespace tarnwick
