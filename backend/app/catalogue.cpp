// The general fetch, the catalogue and GUI-settings documents with their local
// copies, and the catalogue's flattening.
#include "app/catalogue.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <iterator>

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
        return std::isalnum(c) ||
               std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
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
        if (Status s = writeFileAtomic(cache, text, kTrustedDataFileMode); !s) return s.error().wrap(t.write);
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
            return Error(std::string("json: cannot unmarshal ") + entry.type_name() + " into " + where +
                         " of type object");
        auto it = entry.find(key);
        if (it == entry.end() || it->is_null()) return std::string();
        if (!it->is_string())
            return Error(std::string("json: cannot unmarshal ") + it->type_name() + " into field " + where + "." + key +
                         " of type string");
        return it->get<std::string>();
    }
};

// The catalogue tree, one level per row: where the level's entries hang in
// their parent entry and which name each gives the flattened row. Type names are
// those the decoder's messages use.
struct CatalogueLevel {
    const char* via;        // an object between the parent and the array ("image"), or null
    const char* viaType;    // that object's type name
    const char* arrayKey;   // the parent's key holding this level's entries
    const char* entryType;  // the type name of one entry
    const char* nameKey;    // the entry's name: "name", or "type" for storage entries
    const char* rowKey;     // the flattened row's key for that name
};

constexpr CatalogueLevel kCatalogueLevels[] = {
    {nullptr, nullptr, "platform", "Platform", "name", "platform"},
    {nullptr, nullptr, "chipset", "Chipset", "name", "chipset"},
    {nullptr, nullptr, "product", "Product", "name", "boardname"},
    {nullptr, nullptr, "osDistro", "OsDistro", "name", "system"},
    {nullptr, nullptr, "version", "Version", "name", "distro"},
    {"image", "Image", "ramSize", "RamSize", "name", "memory"},
    {nullptr, nullptr, "storage", "Storage", "type", "storage"},
};
constexpr size_t kLevelCount = std::size(kCatalogueLevels);
// The catalogue entry key is made of every name but the storage type.
constexpr size_t kKeyLevels = kLevelCount - 1;

// Depth first in document order; one row per entry of the innermost level.
struct CatalogueWalk {
    Walker w;
    std::array<std::string, kLevelCount> names;
    RowList rows;

    Status level(size_t depth, const json& parent, const char* parentType) {
        const CatalogueLevel& at = kCatalogueLevels[depth];
        const json* holder = &parent;
        const char* holderType = parentType;
        if (at.via) {
            if (Status s = w.object(parent, at.via, parentType, holder); !s) return s;
            if (!holder) return {};
            holderType = at.viaType;
        }
        const json* entries = nullptr;
        if (Status s = w.array(*holder, at.arrayKey, holderType, entries); !s) return s;
        if (!entries) return {};
        for (const auto& entry : *entries) {
            auto name = w.text(entry, at.nameKey, at.entryType);
            if (!name) return name.error();
            names[depth] = std::move(name).value();
            if (depth + 1 == kLevelCount) {
                addRow();
            } else if (Status s = level(depth + 1, entry, at.entryType); !s) {
                return s;
            }
        }
        return {};
    }

    void addRow() {
        RowMap row;
        std::string key;
        for (size_t i = 0; i < kLevelCount; ++i) {
            row[kCatalogueLevels[i].rowKey] = names[i];
            if (i < kKeyLevels) key += (i ? "_" : "") + names[i];
        }
        row["unique_name"] = std::move(key);
        rows.push_back(std::move(row));
    }
};

}  // namespace

Result<std::string> RepositoryService::FetchUrl(const std::string& url, const std::string& method,
                                                const std::string& body) const {
    net::Request request;
    request.method = method.empty() ? "GET" : method;
    request.url = url;
    request.limits = ctx_.netLimits();
    // A document cut short is no document: it must not replace a good copy.
    request.exactLength = true;
    if (!body.empty()) request.body = body;
    if (!validMethod(request.method))
        return Error("failed to create request: net/http: invalid method \"" + method + "\"");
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

Result<std::string> RepositoryService::FetchBSPConfiguration() const {
    return fetchWithLocalCopy(ctx_, *this, kConfiguration);
}

Result<std::string> RepositoryService::FetchGUISettings() const {
    return fetchWithLocalCopy(ctx_, *this, kGuiSettings);
}

Result<RowList> ExtractSpecs(std::string_view document) {
    json doc;
    try {
        doc = json::parse(document.begin(), document.end());
    } catch (const json::exception& e) {
        return Error(e.what());
    }
    if (!doc.is_null() && !doc.is_object())
        return Error(std::string("json: cannot unmarshal ") + doc.type_name() + " into value of type object");
    CatalogueWalk walk;
    if (Status s = walk.level(0, doc, "DataConfig"); !s) return s.error();
    return std::move(walk.rows);
}

}  // namespace tarnwick
