#pragma once
// Addresses of the outside services: settings read once at start, with the
// production services as defaults.
#include <string>

namespace tarnwick::net {

struct Endpoints {
    // Scheme and host of the Git items service.
    std::string devops = "https://dev.azure.com";
    // Address of the update container; object names are appended after a "/".
    std::string updateStore = "https://tarnwick.blob.core.windows.net/tarnwick-app";
    // Scheme and host of the analytics relay; its path is fixed.
    std::string analytics = "https://tarnwick-ga-relay.azurewebsites.net";

    // TARNWICK_DEVOPS_URL, TARNWICK_UPDATE_STORE_URL and TARNWICK_ANALYTICS_URL
    // where set and not empty; trailing "/" removed.
    static Endpoints fromEnvironment();
};

}  // namespace tarnwick::net
