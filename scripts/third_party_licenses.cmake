# Writes THIRD_PARTY_LICENSES.md from the licence notices of what the program links and
# ships: Debian's copyright files for the native components, the npm packages' own licence
# files for the interface. Run as:
#   cmake -DOUTPUT=<file> [-DDOC_ROOT=/usr/share/doc] [-DCOMMON_LICENSES=/usr/share/common-licenses]
#         [-DUI_DIR=<ui folder>] -P third_party_licenses.cmake
# The file is rewritten only when one of its inputs is newer.
cmake_minimum_required(VERSION 3.25)

if(NOT OUTPUT)
  message(FATAL_ERROR "OUTPUT is required")
endif()
if(NOT DOC_ROOT)
  set(DOC_ROOT /usr/share/doc)
endif()
if(NOT COMMON_LICENSES)
  set(COMMON_LICENSES /usr/share/common-licenses)
endif()

# Component, then the Debian packages, separated by commas, that may carry its notice (first found wins; names
# differ between Debian releases).
set(components
  "QPDF|libqpdf29,libqpdf29t64,libqpdf-dev"
  "libjpeg-turbo|libjpeg62-turbo,libjpeg62-turbo-dev,libturbojpeg0"
  "OpenJPEG|libopenjp2-7,libopenjp2-7-dev"
  "zlib|zlib1g,zlib1g-dev"
  "libpng|libpng16-16,libpng16-16t64,libpng-dev"
  "Brotli|libbrotli1,libbrotli-dev"
  "nlohmann-json|nlohmann-json3-dev"
  "libcurl|libcurl4,libcurl4t64,libcurl4-openssl-dev"
  "OpenSSL|libssl3,libssl3t64,libssl-dev"
  "GLib|libglib2.0-0,libglib2.0-0t64,libglib2.0-dev"
  "GTK|libgtk-3-0,libgtk-3-0t64,libgtk-3-dev"
  "WebKitGTK|libwebkit2gtk-4.1-0,libwebkit2gtk-4.1-dev"
  "MuPDF|libmupdf-dev,mupdf"
  "tesseract|tesseract-ocr,libtesseract5,libtesseract-dev"
  "fmt|libfmt9,libfmt10,libfmt-dev"
  "libtiff|libtiff6,libtiff-dev"
  "giflib|libgif7,libgif-dev"
  "libdeflate|libdeflate0,libdeflate-dev"
  "Little CMS|liblcms2-2,liblcms2-dev"
  "DejaVu fonts (the interface's logo font is cut from DejaVu Sans Bold)|fonts-dejavu-core")

# Nothing to do when the file is newer than everything it is made from.
set(inputs "${CMAKE_CURRENT_LIST_FILE}")
foreach(entry IN LISTS components)
  string(REGEX REPLACE "^[^|]*\\|" "" packages "${entry}")
  string(REPLACE "," ";" packages "${packages}")
  foreach(package IN LISTS packages)
    list(APPEND inputs "${DOC_ROOT}/${package}/copyright")
  endforeach()
endforeach()
list(APPEND inputs "${UI_DIR}/package-lock.json" "${UI_DIR}/node_modules/.package-lock.json")
if(EXISTS "${OUTPUT}")
  file(TIMESTAMP "${OUTPUT}" output_time "%s")
  set(up_to_date TRUE)
  foreach(input IN LISTS inputs)
    if(EXISTS "${input}")
      file(TIMESTAMP "${input}" input_time "%s")
      if(input_time GREATER_EQUAL output_time)
        set(up_to_date FALSE)
        break()
      endif()
    endif()
  endforeach()
  if(up_to_date)
    return()
  endif()
endif()

# Packages built into the interface bundle although the lock file marks them as build tools.
set(bundled_build_packages tailwindcss)

set(fence "````")
set(referenced_licenses "")
set(unfilled "")

set(text "# Third-party licences\n\n")
string(APPEND text
  "Velloma is built from the components below. Each native component's section holds its "
  "copyright and licence notice as Debian states it for the package the program is built "
  "against; the licences it names by file are given in full at the end. The interface's "
  "packages follow with their own licence files.\n\n")

foreach(entry IN LISTS components)
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 name)
  list(GET parts 1 packages)
  string(REPLACE "," ";" packages "${packages}")
  set(found "")
  foreach(package IN LISTS packages)
    if(EXISTS "${DOC_ROOT}/${package}/copyright")
      set(found "${package}")
      break()
    endif()
  endforeach()
  string(APPEND text "## ${name}\n\n")
  if(NOT found)
    list(JOIN packages ", " tried)
    string(APPEND text "Not filled: no copyright file of the packages ${tried} under ${DOC_ROOT} "
                       "at build time.\n\n")
    list(APPEND unfilled "${name}")
    continue()
  endif()
  file(READ "${DOC_ROOT}/${found}/copyright" notice)
  string(APPEND text "Debian package `${found}`.\n\n${fence}text\n${notice}")
  if(NOT notice MATCHES "\n$")
    string(APPEND text "\n")
  endif()
  string(APPEND text "${fence}\n\n")
  string(REGEX MATCHALL "${COMMON_LICENSES}/[A-Za-z0-9.+-]+" references "${notice}")
  foreach(reference IN LISTS references)
    string(REGEX REPLACE "\\.+$" "" reference "${reference}")
    get_filename_component(license "${reference}" NAME)
    if(EXISTS "${COMMON_LICENSES}/${license}")
      list(APPEND referenced_licenses "${license}")
    endif()
  endforeach()
endforeach()

string(APPEND text "## Interface packages (npm)\n\n")
set(node_modules "${UI_DIR}/node_modules")
if(NOT UI_DIR OR NOT EXISTS "${UI_DIR}/package-lock.json" OR NOT IS_DIRECTORY "${node_modules}")
  string(APPEND text "Not filled: the interface's packages were not installed (${node_modules}) "
                     "when this file was made; run `npm ci` in ui/ and build again.\n\n")
  list(APPEND unfilled "Interface packages (npm)")
else()
  file(READ "${UI_DIR}/package-lock.json" lock)
  string(JSON package_count LENGTH "${lock}" packages)
  math(EXPR last "${package_count} - 1")
  set(listed "")
  foreach(index RANGE ${last})
    string(JSON key MEMBER "${lock}" packages ${index})
    if(NOT key MATCHES "node_modules/")
      continue()
    endif()
    string(REGEX REPLACE "^.*node_modules/" "" package_name "${key}")
    string(JSON dev ERROR_VARIABLE no_dev GET "${lock}" packages "${key}" dev)
    if(dev STREQUAL "ON" AND NOT package_name IN_LIST bundled_build_packages)
      continue()
    endif()
    # Optional packages for other platforms are in the lock file but not installed.
    if(NOT EXISTS "${UI_DIR}/${key}/package.json")
      continue()
    endif()
    string(JSON version ERROR_VARIABLE no_version GET "${lock}" packages "${key}" version)
    string(JSON declared ERROR_VARIABLE no_license GET "${lock}" packages "${key}" license)
    if(no_license)
      set(declared "not declared")
    endif()
    string(APPEND text "### ${package_name} ${version}\n\nLicence: ${declared}\n\n")
    file(GLOB license_files LIST_DIRECTORIES false
         "${UI_DIR}/${key}/LICEN[CS]E*" "${UI_DIR}/${key}/Licen[cs]e*"
         "${UI_DIR}/${key}/licen[cs]e*" "${UI_DIR}/${key}/COPYING*"
         "${UI_DIR}/${key}/NOTICE*")
    list(SORT license_files)
    if(NOT license_files)
      string(APPEND text "The package ships no licence file.\n\n")
    endif()
    foreach(license_file IN LISTS license_files)
      file(READ "${license_file}" license_text)
      string(APPEND text "${fence}text\n${license_text}")
      if(NOT license_text MATCHES "\n$")
        string(APPEND text "\n")
      endif()
      string(APPEND text "${fence}\n\n")
    endforeach()
  endforeach()
endif()

list(REMOVE_DUPLICATES referenced_licenses)
list(SORT referenced_licenses)
if(referenced_licenses)
  string(APPEND text "## Licence texts named above\n\n")
  foreach(license IN LISTS referenced_licenses)
    file(READ "${COMMON_LICENSES}/${license}" license_text)
    string(APPEND text "### ${license}\n\n${fence}text\n${license_text}")
    if(NOT license_text MATCHES "\n$")
      string(APPEND text "\n")
    endif()
    string(APPEND text "${fence}\n\n")
  endforeach()
endif()

foreach(name IN LISTS unfilled)
  message(WARNING "THIRD_PARTY_LICENSES.md: section '${name}' could not be filled")
endforeach()

file(WRITE "${OUTPUT}" "${text}")
