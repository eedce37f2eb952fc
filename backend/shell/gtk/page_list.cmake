# Writes the GResource description of the page: every file of DIST_DIR (or of
# PLACEHOLDER_DIR when no page is built) under /tarnwick/page, and the bridge
# script under /tarnwick/shell. Each entry carries the file's digest in a
# comment, so any change to a file changes this description. The file is only
# rewritten when its content changes.
if(EXISTS "${DIST_DIR}/index.html")
  set(PAGE_DIR "${DIST_DIR}")
else()
  set(PAGE_DIR "${PLACEHOLDER_DIR}")
endif()
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${PAGE_DIR}" "${PAGE_DIR}/*")
list(SORT files)

set(text "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- page: ${PAGE_DIR} -->\n<gresources>\n")
string(APPEND text "  <gresource prefix=\"/tarnwick/page\">\n")
foreach(f IN LISTS files)
  if(f MATCHES "(^|/)\\.")
    continue()
  endif()
  file(MD5 "${PAGE_DIR}/${f}" digest)
  string(REPLACE "&" "&amp;" alias "${f}")
  string(REPLACE "<" "&lt;" alias "${alias}")
  string(REPLACE "&" "&amp;" path "${PAGE_DIR}/${f}")
  string(REPLACE "<" "&lt;" path "${path}")
  # Stored as they are (not compressed): a look-up hands out the program's own
  # mapped bytes, with no inflating and no copy on the heap for each file the
  # page loads; inflating the start's files cost the window about 1 ms of CPU
  # before the first paint. The program grows by the difference.
  string(APPEND text "    <!-- ${digest} --><file alias=\"${alias}\">${path}</file>\n")
endforeach()
string(APPEND text "  </gresource>\n")
file(MD5 "${BRIDGE_JS}" digest)
string(APPEND text "  <gresource prefix=\"/tarnwick/shell\">\n")
string(APPEND text "    <!-- ${digest} --><file alias=\"bridge.js\">${BRIDGE_JS}</file>\n")
string(APPEND text "  </gresource>\n</gresources>\n")

set(old "")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUT}" "${text}")
endif()
