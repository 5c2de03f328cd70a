# Turns the built page (PAGE_DIR) and its policy (CSP_FILE) into a C++ source (OUTPUT) defining
# embeddedPageFiles() and embeddedContentSecurityPolicy(). Run with cmake -P at every build; the
# output is replaced only when its text changes, so an unchanged page recompiles nothing.
cmake_minimum_required(VERSION 3.25)

foreach(var PAGE_DIR CSP_FILE OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "embed_page_files: ${var} is not set")
  endif()
endforeach()

# Every byte as \xHH inside string literals of 64 bytes each; a hex escape followed by another
# backslash can never run on into the next byte.
function(hex_literal hex out)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" esc "${hex}")
  string(REGEX REPLACE "((\\\\x[0-9a-f][0-9a-f])(\\\\x[0-9a-f][0-9a-f])(\\\\x[0-9a-f][0-9a-f])(\\\\x[0-9a-f][0-9a-f])(\\\\x[0-9a-f][0-9a-f])(\\\\x[0-9a-f][0-9a-f])(\\\\x[0-9a-f][0-9a-f])(\\\\x[0-9a-f][0-9a-f]))"
         "\\1@" esc "${esc}")
  # 8 bytes per group above; join 8 groups to a line.
  string(REPLACE "@" ";" groups "${esc}")
  set(lines "")
  set(line "")
  set(n 0)
  foreach(g IN LISTS groups)
    string(APPEND line "${g}")
    math(EXPR n "${n} + 1")
    if(n EQUAL 8)
      string(APPEND lines "    \"${line}\"\n")
      set(line "")
      set(n 0)
    endif()
  endforeach()
  if(NOT line STREQUAL "")
    string(APPEND lines "    \"${line}\"\n")
  endif()
  if(lines STREQUAL "")
    set(lines "    \"\"\n")
  endif()
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()

function(text_hex text out)
  string(HEX "${text}" hex)
  set(${out} "${hex}" PARENT_SCOPE)
endfunction()

function(mime_type file out)
  string(TOLOWER "${file}" lower)
  set(type "application/octet-stream")
  if(lower MATCHES "\\.html?$")
    set(type "text/html; charset=utf-8")
  elseif(lower MATCHES "\\.m?js$")
    set(type "text/javascript; charset=utf-8")
  elseif(lower MATCHES "\\.css$")
    set(type "text/css; charset=utf-8")
  elseif(lower MATCHES "\\.(json|map)$")
    set(type "application/json; charset=utf-8")
  elseif(lower MATCHES "\\.svg$")
    set(type "image/svg+xml")
  elseif(lower MATCHES "\\.png$")
    set(type "image/png")
  elseif(lower MATCHES "\\.ico$")
    set(type "image/x-icon")
  elseif(lower MATCHES "\\.woff2$")
    set(type "font/woff2")
  elseif(lower MATCHES "\\.txt$")
    set(type "text/plain; charset=utf-8")
  endif()
  set(${out} "${type}" PARENT_SCOPE)
endfunction()

set(entries "")
set(blobs "")
# A program without its page is of no use to anyone, and one that showed some other page could
# be shipped unnoticed: no page, no build.
if(NOT EXISTS "${PAGE_DIR}/index.html")
  message(FATAL_ERROR "embed_page_files: the page is not built: ${PAGE_DIR}/index.html is missing "
                      "(the page target builds it with node frontend/build.mjs ${PAGE_DIR})")
endif()
if(NOT EXISTS "${CSP_FILE}")
  message(FATAL_ERROR "embed_page_files: the page's policy ${CSP_FILE} is missing")
endif()
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${PAGE_DIR}" "${PAGE_DIR}/*")
list(SORT files)

set(i 0)
foreach(rel IN LISTS files)
  file(READ "${PAGE_DIR}/${rel}" hex HEX)
  string(LENGTH "${hex}" hexlen)
  math(EXPR size "${hexlen} / 2")
  hex_literal("${hex}" data)
  text_hex("${rel}" relhex)
  hex_literal("${relhex}" path)
  mime_type("${rel}" type)
  string(APPEND blobs "// ${rel}\nconstexpr std::string_view kData${i}{\n${data}    , ${size}};\n")
  string(APPEND entries "    PageFile{\n${path}    , \"${type}\", kData${i}},\n")
  math(EXPR i "${i} + 1")
endforeach()

file(READ "${CSP_FILE}" csp)
string(STRIP "${csp}" csp)
text_hex("${csp}" csphex)
hex_literal("${csphex}" cspdata)

file(WRITE "${OUTPUT}.tmp" "// Generated from the built page by cmake/embed_page_files.cmake; do not edit.
#include <array>
#include <string_view>

#include \"app/page_files.hpp\"

namespace orvask {

namespace {

${blobs}
constexpr std::array<PageFile, ${i}> kFiles = {
${entries}};

constexpr std::string_view kCsp =
${cspdata};

}  // namespace

std::span<const PageFile> embeddedPageFiles() { return kFiles; }
std::string_view embeddedContentSecurityPolicy() { return kCsp; }

}  // namespace orvask
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
