# Tests that the layer direction is enforced by the build: each probe is a one-line source
# compiled with exactly the include paths of one layer. Probes of an upward include must fail
# to compile because the header is not found; the control probes (a lower layer's public header,
# a shared internal header) must compile, so a failure is known to come from the include alone.
#
# Each row: <layer>|<header>|<expect: fails or builds>
set(WEBDB_LAYER_PROBES
  "platform|webdb/db/tdb.h|fails"
  "db|webdb/command/command.h|fails"
  "db|webdb/client/client.h|fails"
  "command|webdb/client/client.h|fails"
  "command|db/rest_client.h|fails"
  "platform|webdb/webdb.h|fails"
  "db|webdb/platform/dataset.h|builds"
  "command|platform/byte_order.h|builds"
  "client|webdb/command/command.h|builds"
  "client|webdb/db/tdb.h|builds")

set(probe_dir ${PROJECT_BINARY_DIR}/layer-probes)
set(n 0)
foreach(row ${WEBDB_LAYER_PROBES})
  string(REPLACE "|" ";" fields "${row}")
  list(GET fields 0 layer)
  list(GET fields 1 header)
  list(GET fields 2 expect)
  math(EXPR n "${n} + 1")
  set(probe webdb_layer_probe_${n})
  file(CONFIGURE OUTPUT ${probe_dir}/${probe}.cpp CONTENT "#include \"${header}\"\n")
  add_library(${probe} OBJECT EXCLUDE_FROM_ALL ${probe_dir}/${probe}.cpp)
  target_include_directories(${probe} PRIVATE
    ${PROJECT_SOURCE_DIR}/src/${layer} ${PROJECT_BINARY_DIR}/layers/${layer}/src)
  target_link_libraries(${probe} PRIVATE webdb_${layer}_headers webdb_third_party)
  string(REPLACE "/" "_" test_header ${header})
  set(test layer_include.${layer}.${expect}.${test_header})
  add_test(NAME ${test} COMMAND ${CMAKE_COMMAND} --build ${PROJECT_BINARY_DIR} --target ${probe})
  # One build of the tree at a time; ninja does not share its build folder.
  set_tests_properties(${test} PROPERTIES RESOURCE_LOCK webdb_build_tree TIMEOUT 120)
  if(expect STREQUAL "fails")
    # The compiler's "not found" message (GCC and clang), not just any failure.
    string(REGEX REPLACE "([.+])" "\\\\\\1" header_re ${header})
    set_tests_properties(${test} PROPERTIES
      PASS_REGULAR_EXPRESSION "${header_re}(: No such file|' file not found)")
  endif()
endforeach()
