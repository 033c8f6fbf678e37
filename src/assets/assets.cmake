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

add_executable(velmora-asset-gen "${CMAKE_CURRENT_LIST_DIR}/asset_gen.cpp")
target_compile_options(velmora-asset-gen PRIVATE -Wall -Wextra)
target_link_libraries(velmora-asset-gen PRIVATE OpenSSL::Crypto ZLIB::ZLIB)

set(VELMORA_ASSET_GEN_DIR "${CMAKE_CURRENT_BINARY_DIR}/generated/assets")
set(VELMORA_ASSET_TABLE "${VELMORA_ASSET_GEN_DIR}/asset_table.cpp")
set(VELMORA_ASSET_BLOBS "${VELMORA_ASSET_GEN_DIR}/asset_blobs.S")
set(VELMORA_MEDIA_TYPE_TABLE "${VELMORA_ASSET_GEN_DIR}/media_type_table.cpp")

# CONFIGURE_DEPENDS re-globs on every build, so an added or removed file is
# noticed as well as an edited one. The glob includes dot-files (.well-known).
file(GLOB_RECURSE VELMORA_ASSET_FILES LIST_DIRECTORIES false CONFIGURE_DEPENDS "${ASSET_DIR}/*")

add_custom_command(
    OUTPUT "${VELMORA_ASSET_TABLE}" "${VELMORA_ASSET_BLOBS}"
    COMMAND velmora-asset-gen assets "${ASSET_DIR}" "${VELMORA_ASSET_GEN_DIR}"
    DEPENDS velmora-asset-gen ${VELMORA_ASSET_FILES}
    COMMENT "Embedding the asset folder"
    VERBATIM)
add_custom_command(
    OUTPUT "${VELMORA_MEDIA_TYPE_TABLE}"
    COMMAND velmora-asset-gen media-types "${VELMORA_MIME_TYPES}" "${VELMORA_MEDIA_TYPE_TABLE}"
    DEPENDS velmora-asset-gen "${VELMORA_MIME_TYPES}"
    COMMENT "Generating the media-type table"
    VERBATIM)

# The generated data on its own, so that the sanitizer test below links the
# very same table without rebuilding it.
add_library(velmora_asset_data OBJECT "${VELMORA_ASSET_TABLE}" "${VELMORA_ASSET_BLOBS}" "${VELMORA_MEDIA_TYPE_TABLE}")
target_include_directories(velmora_asset_data PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/src")

set(VELMORA_ASSET_STORE_SOURCES
    "${CMAKE_CURRENT_LIST_DIR}/asset_store.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/media_type.cpp")

target_sources(velmora_core PRIVATE
    ${VELMORA_ASSET_STORE_SOURCES}
    "${CMAKE_CURRENT_LIST_DIR}/asset_handler.cpp"
    $<TARGET_OBJECTS:velmora_asset_data>)
target_link_libraries(velmora_core PUBLIC OpenSSL::Crypto ZLIB::ZLIB)

# Concurrent first lookups under ThreadSanitizer: the store alone.
if(VELMORA_TESTS AND NOT VELMORA_SANITIZE)
    velmora_tsan_test(NAME asset_store_tsan
        SOURCES "${CMAKE_CURRENT_SOURCE_DIR}/tests/tsan/asset_store_race_test.cpp" ${VELMORA_ASSET_STORE_SOURCES}
                $<TARGET_OBJECTS:velmora_asset_data>
        LIBRARIES ZLIB::ZLIB)
endif()
