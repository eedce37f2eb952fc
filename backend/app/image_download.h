#pragma once
// Shared routines of the image download job and the source-downloads cache:
// the archive digest, the text normaliser and the tar extractors.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "utilities/result.h"

namespace tarnwick {

// The record of a partial archive (what it was fetched from) lies beside it.
inline constexpr const char* kPartialRecordSuffix = ".partial";
std::string partialRecordPath(const std::string& archive);
// Whether the image folder's archive is a partial of this download: a regular
// file (not a link) with a record naming the same blob address. Whether the
// blob is still the same is the transfer's question.
bool keepsPartial(const std::string& archive, const std::string& record, const std::string& downloadUrl);
// Empties the image folder (creating it when missing) but for the named entries.
void resetImageFolder(const std::string& folder, const std::vector<std::string>& keep);

// The MD5 digest of a file as 32 lower-case hexadecimal digits, read in pieces
// (never the whole file at once).
Result<std::string> checkMD5(const std::string& path);

// Surrounding white space removed, then lower-cased.
std::string NormalizeString(std::string_view text);

// How much of the checksum document the job's log shows.
inline constexpr std::size_t kShownChecksumCharacters = 200;
// The first `count` characters (UTF-8 sequences; any other byte counts as one) of `text`.
std::string firstCharacters(std::string_view text, std::size_t count);

// The digest a checksum document gives for the archive `fileName`, normalised:
// a document of one word is that word (compared as it stands, so anything but
// the right digest fails the comparison); otherwise one of its lines must be in
// the two-column form the md5sum tool writes (32 hexadecimal digits, blanks, an
// optional "*", a file name) naming `fileName`. Any other document is an error
// saying what it lacks.
Result<std::string> checksumDigestFor(std::string_view document, std::string_view fileName);

// Unpacks `archive` into `destination` with `sudo -S tar -xvf`; the password
// reaches sudo only on its standard input, followed by a line feed. The output
// is discarded; a failure reads "Error executing command: ...".
Status extractTarGzOnLinux(const std::string& archive, const std::string& destination, const std::string& password);

// Unpacks a gzip'd tar into `destination` without sudo, dropping the first
// path component of every member.
Status extractTarGzOnLinuxwithStrip(const std::string& archive, const std::string& destination);

}  // namespace tarnwick
