# The library's layers, one CMake target each: platform < db < command < client < server.
#
# A layer compiles with its own src/<layer> as its only private include path and sees the public
# headers of itself and the layers below it only, through a view folder in the build tree made of
# symbolic links (layers/<layer>/include/webdb/<seen layer>). An include of a higher layer's
# header, public or private, is therefore a compile error. The one exception are the internal
# headers listed in WEBDB_SHARED_INTERNAL_HEADERS: small header-only helpers of a lower layer
# that higher layers may use under the same path (never the other way round).
#
# Every layer is an object library; webdb_lib (exported as webdb::webdb) archives all of them
# into the one installed library. Sources join by globbing src/<layer>/*.cpp, so a new file or a
# layer folder that appears later needs no edit here.

set(WEBDB_LAYERS platform db command client server)
set(WEBDB_SHARED_INTERNAL_HEADERS platform/byte_order.h)

# Third-party libraries any layer's implementation may use; the public headers include none.
add_library(webdb_third_party INTERFACE)
target_link_libraries(webdb_third_party INTERFACE
  Threads::Threads PkgConfig::SQLITE3 PkgConfig::ODBC PkgConfig::CURL simdjson::simdjson
  nlohmann_json::nlohmann_json)

# Makes `link` a symbolic link to `target`, replacing what is there.
function(webdb_symlink target link)
  get_filename_component(parent ${link} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(REMOVE ${link})
  file(CREATE_LINK ${target} ${link} SYMBOLIC)
endfunction()

# webdb_layer(<layer> <lower layers...>): the view folders and the targets webdb_<layer>_headers
# (the public headers this layer may include) and webdb_<layer> (its object files; an interface
# target while src/<layer> holds no source yet).
function(webdb_layer layer)
  set(below ${ARGN})
  set(view ${PROJECT_BINARY_DIR}/layers/${layer})
  file(REMOVE_RECURSE ${view})
  foreach(seen ${below} ${layer})
    webdb_symlink(${PROJECT_SOURCE_DIR}/include/webdb/${seen} ${view}/include/webdb/${seen})
  endforeach()
  # "<layer>/name.h" spelling for the layer's own private headers.
  webdb_symlink(${PROJECT_SOURCE_DIR}/src/${layer} ${view}/src/${layer})
  foreach(header ${WEBDB_SHARED_INTERNAL_HEADERS})
    string(REGEX MATCH "^[^/]+" owner ${header})
    if(owner IN_LIST below)
      webdb_symlink(${PROJECT_SOURCE_DIR}/src/${header} ${view}/src/${header})
    endif()
  endforeach()

  add_library(webdb_${layer}_headers INTERFACE)
  target_include_directories(webdb_${layer}_headers INTERFACE ${view}/include)

  file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${layer}/*.cpp)
  if(sources)
    add_library(webdb_${layer} OBJECT ${sources})
    target_include_directories(webdb_${layer} PRIVATE ${PROJECT_SOURCE_DIR}/src/${layer} ${view}/src)
    target_link_libraries(webdb_${layer} PUBLIC webdb_${layer}_headers PRIVATE webdb_third_party)
    set_property(GLOBAL APPEND PROPERTY WEBDB_LAYER_OBJECTS $<TARGET_OBJECTS:webdb_${layer}>)
  else()
    add_library(webdb_${layer} INTERFACE)
    target_link_libraries(webdb_${layer} INTERFACE webdb_${layer}_headers)
  endif()
endfunction()

set(below "")
foreach(layer ${WEBDB_LAYERS})
  webdb_layer(${layer} ${below})
  list(APPEND below ${layer})
endforeach()

# The whole library: one static archive of every layer's objects. Its users see every public
# header (include/, with the umbrella header webdb/webdb.h).
get_property(layer_objects GLOBAL PROPERTY WEBDB_LAYER_OBJECTS)
add_library(webdb_lib STATIC ${layer_objects})
add_library(webdb::webdb ALIAS webdb_lib)
set_target_properties(webdb_lib PROPERTIES OUTPUT_NAME webdb EXPORT_NAME webdb LINKER_LANGUAGE CXX)
target_include_directories(webdb_lib PUBLIC
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include> $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
# Installed, the same libraries come from the package configuration file (webdb::dependencies).
target_link_libraries(webdb_lib
  PUBLIC Threads::Threads
  PRIVATE $<BUILD_INTERFACE:webdb_third_party>
  INTERFACE $<INSTALL_INTERFACE:webdb::dependencies>)
