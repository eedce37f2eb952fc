// The general fetch, the catalogue and GUI-settings documents with their local
// copies, and the catalogue's flattening.
#include "app/catalogue.h"

#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

#include "app/repository.h"
#include "net/http_client.h"
#include "utilities/files.h"
#include "utilities/paths.h"

namespace tarnwick {
namespace {

using nlohmann::json;

// An HTTP method must be a token (RFC 9110).
bool validMethod(const std::string& m) {
    if (m.empty()) return false;
    return std::all_of(m.begin(), m.end(), [](unsigned char c) {
        return std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
    });
}

struct DocumentTexts {
    const char* repoPath;  // "/configuration.json"
    const char* noCache;
    const char* fetch;
    const char* write;
    const char* read;
};

const DocumentTexts kConfiguration{
    "/configuration.json",
    "failed to fetch configuration file and no local cache available",
    "failed to fetch configuration file",
    "failed to write configuration file",
    "failed to read configuration file",
};
const DocumentTexts kGuiSettings{
    "/gui_setting.json",
    "failed to fetch gui_setting.json file and no local cache available",
    "failed to fetch gui_setting.json file",
    "failed to write gui_setting.json file",
    "failed to read gui_setting.json file",
};

std::string withoutSlashes(std::string s) {
    s.erase(std::remove(s.begin(), s.end(), '/'), s.end());
    return s;
}

// The document from the application's repository through its local copy. The
// copy is replaced by an atomic rename, so a concurrent caller (the page and the
// notification task) always reads a whole document.
Result<std::string> fetchWithLocalCopy(const AppContext& ctx, const RepositoryService& repo, const DocumentTexts& t) {
    std::string cache = userDataPath(withoutSlashes(t.repoPath));
    ctx.shell()->logInfo("fetching file: " + cache);
    bool cached = pathExists(cache);

    auto store = [&](const std::string& text) -> Status {
        if (Status s = writeFileAtomic(cache, text, 0777); !s) return s.error().wrap(t.write);
        return {};
    };
    if (!ctx.local()) {
        auto fetched = repo.FetchAzureFile(kAppRepository, t.repoPath);
        if (!fetched) {
            if (!cached) return fetched.error().wrap(t.noCache);
            ctx.shell()->logInfo("Network error, falling back to local cache: " + cache);
        } else if (Status s = store(fetched.value()); !s) {
            return s.error();
        }
    } else if (!cached) {
        auto fetched = repo.FetchAzureFile(kAppRepository, t.repoPath);
        if (!fetched) return fetched.error().wrap(t.fetch);
        if (Status s = store(fetched.value()); !s) return s.error();
    }
    auto text = readWholeFile(cache);
    if (!text) return text.error().wrap(t.read);
    return text;
}

// Decoding of the catalogue shape: missing or null arrays and names are empty,
// other keys are ignored, a wrong type is an error as in a strict decoder.
class Walker {
public:
    Status array(const json& entry, const char* key, const char* where, const json*& out) {
        out = nullptr;
        if (!entry.is_object()) return {};
        auto it = entry.find(key);
        if (it == entry.end() || it->is_null()) return {};
        if (!it->is_array())
            return Error(std::string("json: cannot unmarshal ") + it->type_name() + " into field " + where + "." + key +
                         " of type array");
        out = &*it;
        return {};
    }
    Status object(const json& entry, const char* key, const char* where, const json*& out) {
        out = nullptr;
        auto it = entry.find(key);
        if (it == entry.end() || it->is_null()) return {};
        if (!it->is_object())
            return Error(std::string("json: cannot unmarshal ") + it->type_name() + " into field " + where + "." + key +
                         " of type object");
        out = &*it;
        return {};
    }
    Result<std::string> text(const json& entry, const char* key, const char* where) {
        if (entry.is_null()) return std::string();
        if (!entry.is_object())
            return Error(std::string("json: cannot unmarshal ") + entry.type_name() + " into " + where + " of type object");
        auto it = entry.find(key);
        if (it == entry.end() || it->is_null()) return std::string();
        if (!it->is_string())
            return Error(std::string("json: cannot unmarshal ") + it->type_name() + " into field " + where + "." + key +
                         " of type string");
        return it->get<std::string>();
    }
};

}  // namespace

Result<std::string> RepositoryService::FetchUrl(const std::string& url, const std::string& method, const std::string& body) const {
    net::Request request;
    request.method = method.empty() ? "GET" : method;
    request.url = url;
    if (!body.empty()) request.body = body;
    if (!validMethod(request.method)) return Error("failed to create request: net/http: invalid method \"" + method + "\"");
    if (Status s = net::checkAddress(url); !s) return s.error().wrap("failed to create request");

    bool bodyFailed = false;
    auto response = net::perform(request, &bodyFailed);
    if (!response) return response.error().wrap(bodyFailed ? "read body failed" : "request failed");
    const auto& r = response.value();
    if (r.status != 200) {
        ctx_.shell()->logError("Failed to fetch URL: " + url + ". Status: " + std::to_string(r.status) +
                               "\nBody: " + r.body + "\n");
        return Error("bad status code: " + std::to_string(r.status));
    }
    return r.body;
}

Result<std::string> RepositoryService::FetchBSPConfiguration() const { return fetchWithLocalCopy(ctx_, *this, kConfiguration); }

Result<std::string> RepositoryService::FetchGUISettings() const { return fetchWithLocalCopy(ctx_, *this, kGuiSettings); }

Result<RowList> ExtractSpecs(std::string_view document) {
    json doc;
    try {
        doc = json::parse(document.begin(), document.end());
    } catch (const json::exception& e) {
        return Error(e.what());
    }
    if (!doc.is_null() && !doc.is_object())
        return Error(std::string("json: cannot unmarshal ") + doc.type_name() + " into value of type object");

    Walker w;
    RowList rows;
    const json* platforms = nullptr;
    if (Status s = w.array(doc, "platform", "DataConfig", platforms); !s) return s.error();
    if (!platforms) return rows;
    for (const auto& platform : *platforms) {
        auto pName = w.text(platform, "name", "Platform");
        if (!pName) return pName.error();
        const json* chipsets = nullptr;
        if (Status s = w.array(platform, "chipset", "Platform", chipsets); !s) return s.error();
        if (!chipsets) continue;
        for (const auto& chipset : *chipsets) {
            auto cName = w.text(chipset, "name", "Chipset");
            if (!cName) return cName.error();
            const json* products = nullptr;
            if (Status s = w.array(chipset, "product", "Chipset", products); !s) return s.error();
            if (!products) continue;
            for (const auto& product : *products) {
                auto bName = w.text(product, "name", "Product");
                if (!bName) return bName.error();
                const json* systems = nullptr;
                if (Status s = w.array(product, "osDistro", "Product", systems); !s) return s.error();
                if (!systems) continue;
                for (const auto& system : *systems) {
                    auto sName = w.text(system, "name", "OsDistro");
                    if (!sName) return sName.error();
                    const json* versions = nullptr;
                    if (Status s = w.array(system, "version", "OsDistro", versions); !s) return s.error();
                    if (!versions) continue;
                    for (const auto& version : *versions) {
                        auto vName = w.text(version, "name", "Version");
                        if (!vName) return vName.error();
                        const json* image = nullptr;
                        if (Status s = w.object(version, "image", "Version", image); !s) return s.error();
                        if (!image) continue;
                        const json* rams = nullptr;
                        if (Status s = w.array(*image, "ramSize", "Image", rams); !s) return s.error();
                        if (!rams) continue;
                        for (const auto& ram : *rams) {
                            auto mName = w.text(ram, "name", "RamSize");
                            if (!mName) return mName.error();
                            const json* storages = nullptr;
                            if (Status s = w.array(ram, "storage", "RamSize", storages); !s) return s.error();
                            if (!storages) continue;
                            std::string key = pName.value() + "_" + cName.value() + "_" + bName.value() + "_" +
                                              sName.value() + "_" + vName.value() + "_" + mName.value();
                            for (const auto& storage : *storages) {
                                auto type = w.text(storage, "type", "Storage");
                                if (!type) return type.error();
                                rows.push_back(RowMap{
                                    {"platform", pName.value()},
                                    {"chipset", cName.value()},
                                    {"boardname", bName.value()},
                                    {"system", sName.value()},
                                    {"distro", vName.value()},
                                    {"memory", mName.value()},
                                    {"storage", type.value()},
                                    {"unique_name", key},
                                });
                            }
                        }
                    }
                }
            }
        }
    }
    return rows;
}

}  // namespace tarnwick
