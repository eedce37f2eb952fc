#pragma once
// Addresses of the outside services: settings read once at start, with the
// production services as defaults. A default-constructed record is empty, so
// an App made without settings (tests) reaches no outside service.
#include <string>

namespace tarnwick::net {

struct Endpoints {
    // Scheme and host of the Git items service.
    std::string devops;
    // Address of the update container; object names are appended after a "/".
    std::string updateStore;
    // Scheme and host of the analytics relay; its path is fixed.
    std::string analytics;

    static Endpoints production();
    // The production services, each replaced by TARNWICK_DEVOPS_URL,
    // TARNWICK_UPDATE_STORE_URL or TARNWICK_ANALYTICS_URL where that is set and
    // not empty; trailing "/" removed.
    static Endpoints fromEnvironment();
};

}  // namespace tarnwick::net
