#pragma once
// Anonymous client of a public blob container: the properties of a blob and a
// stream of its bytes from an offset to its end. No credentials are sent, and
// neither the query nor the fragment of the address the blob came from: an
// access token in a download address stays on this machine.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "net/http_client.h"
#include "utilities/result.h"

namespace tarnwick::net {

// Where a blob lives, from a download address whose path is the container, "/"
// and the blob name (which may itself hold "/").
struct BlobAddress {
    std::string endpoint;   // scheme "://" host (and port)
    std::string container;  // percent-decoded
    std::string blob;       // percent-decoded
};

// Splits a download address. `malformed` is set when the address does not
// parse at all; otherwise a failure means the path does not name a container
// and a blob.
Result<BlobAddress> parseBlobAddress(const std::string& url, bool* malformed = nullptr);

struct BlobClientOptions {
    // The connect time-out and stall limit every remote request of the program
    // carries (the jobs pass the context's). There is no limit on a whole
    // exchange, and the body cap does not apply: a stream goes to its handler,
    // and a large blob takes as long as it takes.
    Limits limits;
    // Bytes handed over per piece at most (libcurl's receive buffer).
    long bufferSize = 32768;
};

struct BlobProperties {
    std::int64_t contentLength = 0;
    // The blob's validators as the service gave them ("" when absent): a blob
    // rewritten under the same name gets a new ETag and Last-Modified.
    std::string etag;
    std::string lastModified;
};

// The receiver of a blob stream. Called on the thread that runs the stream.
class BlobStreamHandler {
public:
    virtual ~BlobStreamHandler() = default;
    // The answer is the stream asked for; its body follows.
    virtual void opened() {}
    // Asked before every piece and about once a second while the stream waits
    // for bytes; false stops the stream.
    virtual bool proceed() = 0;
    // One piece of the body; false stops the stream.
    virtual bool piece(std::string_view bytes) = 0;
};

enum class BlobStreamEnd {
    OpenFailed,  // no body began: refused, unreachable, an error status, a wrong range
    ReadFailed,  // the body broke off (connection lost, too slow)
    Ended,       // every byte up to the blob's end was handed over
    Stopped,     // the handler said no
};

struct BlobStreamResult {
    BlobStreamEnd end = BlobStreamEnd::OpenFailed;
    std::optional<Error> error;  // for OpenFailed and ReadFailed
};

class BlobClient {
public:
    // A client of the service at `endpoint` (scheme and host). Fails for an
    // address the program may not contact (plain http beyond loopback).
    static Result<BlobClient> anonymous(std::string endpoint, BlobClientOptions options = {});

    Result<BlobProperties> properties(const std::string& container, const std::string& blob) const;
    // Streams the blob from byte `offset` to its end (the whole blob from 0).
    // An offset at the blob's end is an empty stream that ends at once.
    BlobStreamResult download(const std::string& container, const std::string& blob, std::int64_t offset,
                              BlobStreamHandler& handler) const;

    // The address requests go to.
    std::string blobUrl(const std::string& container, const std::string& blob) const;

private:
    BlobClient(std::string endpoint, BlobClientOptions options) : endpoint_(std::move(endpoint)), options_(options) {}

    std::string endpoint_;
    BlobClientOptions options_;
};

}  // namespace tarnwick::net
