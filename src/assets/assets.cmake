# The asset store and the media-type table.
#
# A small host program (asset-gen) turns the asset folder into a sorted table
# of raw-DEFLATE blobs that an assembler file .incbin's into read-only data,
# and /etc/mime.types into a sorted extension table. Both are regenerated
# whenever an input changes.

find_package(OpenSSL REQUIRED COMPONENTS Crypto)

set(VELMORA_MIME_TYPES "/etc/mime.types" CACHE FILEPATH "Extension to media type table (Debian package media-types)")
if(NOT EXISTS "${VELMORA_MIME_TYPES}")
    message(FATAL_ERROR "${VELMORA_MIME_TYPES} not found: install the media-types package")
endif()

# The owner's facts: every name, contact, registration number, origin and
# profile link of the site's owner, which the page and the text documents are
# built from. A second owner is a second file (tests/owner/).
set(VELMORA_OWNER_FACTS "${CMAKE_SOURCE_DIR}/owner.json" CACHE FILEPATH "The owner's facts file")
if(NOT EXISTS "${VELMORA_OWNER_FACTS}")
    message(FATAL_ERROR "${VELMORA_OWNER_FACTS} not found: VELMORA_OWNER_FACTS names the owner's facts file")
endif()

add_library(velmora_owner_facts STATIC "${CMAKE_CURRENT_LIST_DIR}/owner_facts.cpp")
target_include_directories(velmora_owner_facts PUBLIC "${CMAKE_SOURCE_DIR}/src")
target_compile_options(velmora_owner_facts PRIVATE -Wall -Wextra)
target_link_libraries(velmora_owner_facts PUBLIC nlohmann_json::nlohmann_json)

add_executable(velmora-asset-gen "${CMAKE_CURRENT_LIST_DIR}/asset_gen.cpp")
target_compile_options(velmora-asset-gen PRIVATE -Wall -Wextra)
target_link_libraries(velmora-asset-gen PRIVATE velmora_owner_facts OpenSSL::Crypto ZLIB::ZLIB)

set(VELMORA_ASSET_GEN_DIR "${CMAKE_CURRENT_BINARY_DIR}/generated/assets")
set(VELMORA_ASSET_TABLE "${VELMORA_ASSET_GEN_DIR}/asset_table.cpp")
set(VELMORA_ASSET_BLOBS "${VELMORA_ASSET_GEN_DIR}/asset_blobs.S")
set(VELMORA_MEDIA_TYPE_TABLE "${VELMORA_ASSET_GEN_DIR}/media_type_table.cpp")

# CONFIGURE_DEPENDS re-globs on every build, so an added or removed file is
# noticed as well as an edited one. The glob includes dot-files (.well-known).
file(GLOB_RECURSE VELMORA_ASSET_FILES LIST_DIRECTORIES false CONFIGURE_DEPENDS "${ASSET_DIR}/*")

add_custom_command(
    OUTPUT "${VELMORA_ASSET_TABLE}" "${VELMORA_ASSET_BLOBS}"
    COMMAND velmora-asset-gen assets "${ASSET_DIR}" "${VELMORA_ASSET_GEN_DIR}" "${VELMORA_OWNER_FACTS}"
    DEPENDS velmora-asset-gen ${VELMORA_ASSET_FILES} "${VELMORA_OWNER_FACTS}"
    COMMENT "Embedding the asset folder"
    VERBATIM)
add_custom_command(
    OUTPUT "${VELMORA_MEDIA_TYPE_TABLE}"
    COMMAND velmora-asset-gen media-types "${VELMORA_MIME_TYPES}" "${VELMORA_MEDIA_TYPE_TABLE}"
    DEPENDS velmora-asset-gen "${VELMORA_MIME_TYPES}"
    COMMENT "Generating the media-type table"
    VERBATIM)

# The text documents with their facts filled in, for the plain-text copies
# the program embeds and for the document tests.
set(VELMORA_DOCUMENT_DIR "${CMAKE_CURRENT_BINARY_DIR}/generated/documents")
set(VELMORA_DOCUMENTS "")
foreach(file IN LISTS VELMORA_ASSET_FILES)
    if(file MATCHES "\\.(txt|json|jsonld|webmanifest|xml|svg|js)$")
        file(RELATIVE_PATH name "${ASSET_DIR}" "${file}")
        list(APPEND VELMORA_DOCUMENTS "${VELMORA_DOCUMENT_DIR}/${name}")
    endif()
endforeach()
add_custom_command(
    OUTPUT ${VELMORA_DOCUMENTS}
    COMMAND velmora-asset-gen documents "${ASSET_DIR}" "${VELMORA_DOCUMENT_DIR}" "${VELMORA_OWNER_FACTS}"
    DEPENDS velmora-asset-gen ${VELMORA_ASSET_FILES} "${VELMORA_OWNER_FACTS}"
    COMMENT "Filling the site documents with the owner's facts"
    VERBATIM)

# The page script, whose idle animation spells the owner's names.
set(VELMORA_PAGE_SCRIPT "${CMAKE_CURRENT_BINARY_DIR}/generated/page/script.js")
add_custom_command(
    OUTPUT "${VELMORA_PAGE_SCRIPT}"
    COMMAND velmora-asset-gen fill "${VELMORA_OWNER_FACTS}" "${CMAKE_SOURCE_DIR}/src/page/script.js" "${VELMORA_PAGE_SCRIPT}"
    DEPENDS velmora-asset-gen "${CMAKE_SOURCE_DIR}/src/page/script.js" "${VELMORA_OWNER_FACTS}"
    COMMENT "Filling the page script with the owner's facts"
    VERBATIM)

# The nginx site names the owner's host: deploy/install takes the filled copy.
set(VELMORA_NGINX_SITE "${CMAKE_CURRENT_BINARY_DIR}/generated/deploy/velmora-quorix-srv.conf")
add_custom_command(
    OUTPUT "${VELMORA_NGINX_SITE}"
    COMMAND velmora-asset-gen fill "${VELMORA_OWNER_FACTS}" "${CMAKE_SOURCE_DIR}/deploy/nginx/velmora-quorix-srv.conf" "${VELMORA_NGINX_SITE}"
    DEPENDS velmora-asset-gen "${CMAKE_SOURCE_DIR}/deploy/nginx/velmora-quorix-srv.conf" "${VELMORA_OWNER_FACTS}"
    COMMENT "Filling the nginx site with the owner's host"
    VERBATIM)
add_custom_target(velmora_nginx_site ALL DEPENDS "${VELMORA_NGINX_SITE}")

# The facts as constants for the page.
set(VELMORA_OWNER_HEADER "${CMAKE_CURRENT_BINARY_DIR}/generated/owner/facts.hpp")
add_custom_command(
    OUTPUT "${VELMORA_OWNER_HEADER}"
    COMMAND velmora-asset-gen owner-header "${VELMORA_OWNER_FACTS}" "${VELMORA_OWNER_HEADER}"
    DEPENDS velmora-asset-gen "${VELMORA_OWNER_FACTS}"
    COMMENT "Writing the owner's facts as constants"
    VERBATIM)

# The generated data on its own, so that the sanitizer test below links the
# very same table without rebuilding it.
add_library(velmora_asset_data OBJECT "${VELMORA_ASSET_TABLE}" "${VELMORA_ASSET_BLOBS}" "${VELMORA_MEDIA_TYPE_TABLE}")
target_include_directories(velmora_asset_data PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/src")

set(VELMORA_ASSET_STORE_SOURCES
    "${CMAKE_CURRENT_LIST_DIR}/asset_store.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/media_type.cpp")

target_sources(velmora_core PRIVATE
    ${VELMORA_DOCUMENTS}
    "${VELMORA_PAGE_SCRIPT}"
    "${VELMORA_OWNER_HEADER}"
    ${VELMORA_ASSET_STORE_SOURCES}
    "${CMAKE_CURRENT_LIST_DIR}/asset_handler.cpp"
    $<TARGET_OBJECTS:velmora_asset_data>)
target_link_libraries(velmora_core PUBLIC OpenSSL::Crypto ZLIB::ZLIB)
target_include_directories(velmora_core PUBLIC "${CMAKE_CURRENT_BINARY_DIR}/generated")

# Concurrent first lookups under ThreadSanitizer: the store alone.
if(VELMORA_TESTS AND NOT VELMORA_SANITIZE)
    velmora_tsan_test(NAME asset_store_tsan
        SOURCES "${CMAKE_CURRENT_SOURCE_DIR}/tests/tsan/asset_store_race_test.cpp" ${VELMORA_ASSET_STORE_SOURCES}
                $<TARGET_OBJECTS:velmora_asset_data>
        LIBRARIES ZLIB::ZLIB)
endif()
