# Helpers that declare the system's deliverables and their tests.
#
# Every deliverable is built twice from the same objects: the deliverable itself
# (build/bin, build/addons), whose simulated Mac is the built-in default machine,
# and its simulator twin (build/simulator/bin, build/simulator/addons), whose
# simulated Mac is loaded from the directory named by SIMULATED_MACOS_ROOT.
# The two differ only in the one object that answers where the machine comes from.

set(TARNEL_BIN_DIR ${CMAKE_BINARY_DIR}/bin)
set(TARNEL_ADDON_DIR ${CMAKE_BINARY_DIR}/addons)
set(TARNEL_SIMULATOR_BIN_DIR ${CMAKE_BINARY_DIR}/simulator/bin)
set(TARNEL_SIMULATOR_ADDON_DIR ${CMAKE_BINARY_DIR}/simulator/addons)

# tarnel_add_program(<name> SOURCES <entry sources> LIBRARIES <libraries>
#                    [INFO_PLIST <property list>])
# Declares the program <name> and its twin target <name>-simulator. With INFO_PLIST,
# the entry embeds that bundle property list in its "__info_plist" section
# (TARNEL_EMBED_INFO_PLIST() of <foundation/Bundle.h>, given the list's path).
function(tarnel_add_program name)
  cmake_parse_arguments(ARG "" "INFO_PLIST" "SOURCES;LIBRARIES" ${ARGN})
  add_library(${name}-objects OBJECT ${ARG_SOURCES})
  target_link_libraries(${name}-objects PUBLIC ${ARG_LIBRARIES})
  if(ARG_INFO_PLIST)
    get_filename_component(plist ${ARG_INFO_PLIST} ABSOLUTE)
    target_compile_definitions(${name}-objects PRIVATE TARNEL_INFO_PLIST="${plist}")
    set_source_files_properties(${ARG_SOURCES} PROPERTIES OBJECT_DEPENDS ${plist})
  endif()

  add_executable(${name} $<TARGET_OBJECTS:${name}-objects>)
  target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES} tarnel-machine-builtin)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${TARNEL_BIN_DIR})

  add_executable(${name}-simulator $<TARGET_OBJECTS:${name}-objects>)
  target_link_libraries(${name}-simulator PRIVATE ${ARG_LIBRARIES} tarnel-machine-environment)
  set_target_properties(${name}-simulator PROPERTIES
    OUTPUT_NAME ${name}
    RUNTIME_OUTPUT_DIRECTORY ${TARNEL_SIMULATOR_BIN_DIR})
endfunction()

# tarnel_add_addon(<name> SOURCES <sources> LIBRARIES <libraries>)
# Declares the Node-API add-on <name>.node and its twin target <name>-simulator.
function(tarnel_add_addon name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES" ${ARGN})
  find_path(NODE_API_INCLUDE_DIR node_api.h PATHS /usr/include/node NO_DEFAULT_PATH REQUIRED)
  add_library(${name}-objects OBJECT ${ARG_SOURCES})
  target_include_directories(${name}-objects PUBLIC ${NODE_API_INCLUDE_DIR})
  target_compile_definitions(${name}-objects PUBLIC NAPI_VERSION=8)
  target_link_libraries(${name}-objects PUBLIC ${ARG_LIBRARIES})

  foreach(variant IN ITEMS builtin environment)
    if(variant STREQUAL "builtin")
      set(target ${name})
      set(dir ${TARNEL_ADDON_DIR})
    else()
      set(target ${name}-simulator)
      set(dir ${TARNEL_SIMULATOR_ADDON_DIR})
    endif()
    add_library(${target} MODULE $<TARGET_OBJECTS:${name}-objects>)
    target_link_libraries(${target} PRIVATE ${ARG_LIBRARIES} tarnel-machine-${variant})
    set_target_properties(${target} PROPERTIES
      OUTPUT_NAME ${name} PREFIX "" SUFFIX ".node"
      LIBRARY_OUTPUT_DIRECTORY ${dir})
  endforeach()
endfunction()

# tarnel_add_test(<name> SOURCES <sources> LIBRARIES <libraries> [TWINS <programs>])
# A GoogleTest executable whose cases are each a CTest test. TWINS names programs
# whose simulator twins the tests run; they are built first and their directory is
# known to the test as TARNEL_SIMULATOR_BIN_DIR.
function(tarnel_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES;TWINS;ADDONS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    TARNEL_BIN_DIR="${TARNEL_BIN_DIR}"
    TARNEL_SIMULATOR_BIN_DIR="${TARNEL_SIMULATOR_BIN_DIR}"
    TARNEL_SIMULATOR_ADDON_DIR="${TARNEL_SIMULATOR_ADDON_DIR}"
    TARNEL_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  foreach(program IN LISTS ARG_TWINS)
    add_dependencies(${name} ${program} ${program}-simulator)
  endforeach()
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300)
endfunction()
