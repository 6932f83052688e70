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

# The add-on seam. Node loads every add-on into one process, each with its own symbol
# scope; what an add-on sees is decided by what it links, never by what else is loaded:
# - The deliverable (build/addons) links each library statically with the built-in
#   machine and exports only its two Node-API entry points (AddonExports.map). Every
#   reference is bound inside the module, so no other module can stand in for its
#   symbols or share its state: it sees the built-in default machine and an application
#   of its own, whatever else node has loaded.
# - The twin (build/simulator/addons) and the host fixtures link tarnel-simulated-appkit,
#   the one shared simulated AppKit (it carries the environment machine), ahead of
#   their libraries and without --as-needed, so the linker takes every AppKit symbol
#   from it, also those only a static library of the add-on uses, and no private
#   copy of AppKit enters the module: the twin sees the windows the host fixture made.
#   Its other frameworks are its own copies with the environment machine.
find_path(NODE_API_INCLUDE_DIR node_api.h PATHS /usr/include/node NO_DEFAULT_PATH REQUIRED)
set(TARNEL_ADDON_EXPORTS ${CMAKE_CURRENT_LIST_DIR}/AddonExports.map)

# Links one built form of an add-on: `variant` is builtin (the deliverable) or
# environment (a twin or a host fixture).
function(_tarnel_link_addon target dir variant)
  if(variant STREQUAL "environment")
    # Kept even where only a later static library needs it: the compiler's default
    # --as-needed would drop it and let the static AppKit in.
    target_link_libraries(${target} PRIVATE
      -Wl,--push-state,--no-as-needed tarnel-simulated-appkit -Wl,--pop-state
      ${ARGN} tarnel-machine-environment)
  else()
    target_link_libraries(${target} PRIVATE ${ARGN} tarnel-machine-builtin)
  endif()
  target_link_options(${target} PRIVATE
    -Wl,--version-script=${TARNEL_ADDON_EXPORTS})
  set_target_properties(${target} PROPERTIES
    PREFIX "" SUFFIX ".node"
    LIBRARY_OUTPUT_DIRECTORY ${dir}
    LINK_DEPENDS ${TARNEL_ADDON_EXPORTS})
endfunction()

# tarnel_add_addon(<name> SOURCES <sources> LIBRARIES <libraries>)
# Declares the Node-API add-on <name>.node and its twin target <name>-simulator.
function(tarnel_add_addon name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES" ${ARGN})
  add_library(${name}-objects OBJECT ${ARG_SOURCES})
  target_include_directories(${name}-objects PUBLIC ${NODE_API_INCLUDE_DIR})
  target_compile_definitions(${name}-objects PUBLIC NAPI_VERSION=8)
  target_link_libraries(${name}-objects PUBLIC ${ARG_LIBRARIES})

  add_library(${name} MODULE $<TARGET_OBJECTS:${name}-objects>)
  _tarnel_link_addon(${name} ${TARNEL_ADDON_DIR} builtin ${ARG_LIBRARIES})
  set_target_properties(${name} PROPERTIES OUTPUT_NAME ${name})

  add_library(${name}-simulator MODULE $<TARGET_OBJECTS:${name}-objects>)
  _tarnel_link_addon(${name}-simulator ${TARNEL_SIMULATOR_ADDON_DIR} environment ${ARG_LIBRARIES})
  set_target_properties(${name}-simulator PROPERTIES OUTPUT_NAME ${name})
endfunction()

# tarnel_add_host_fixture(<name> SOURCES <sources> LIBRARIES <libraries>)
# A Node-API module through which node tests play the host (it makes windows, for
# example): built once, as build/simulator/addons/<name>.node, linked like a twin so
# that it shares the twins' simulated AppKit.
function(tarnel_add_host_fixture name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES" ${ARGN})
  add_library(${name} MODULE ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${NODE_API_INCLUDE_DIR})
  target_compile_definitions(${name} PRIVATE NAPI_VERSION=8)
  _tarnel_link_addon(${name} ${TARNEL_SIMULATOR_ADDON_DIR} environment ${ARG_LIBRARIES})
endfunction()

# tarnel_add_node_test(<name> SCRIPTS <files> ADDONS <add-on names>)
# A CTest test that runs `node --test <files>` with TARNEL_ADDON_DIR,
# TARNEL_SIMULATOR_ADDON_DIR and TARNEL_SOURCE_DIR in its environment. The target
# <name> builds the add-ons it names (the deliverable and the twin of each add-on,
# or the host fixture itself).
function(tarnel_add_node_test name)
  cmake_parse_arguments(ARG "" "" "SCRIPTS;ADDONS" ${ARGN})
  find_program(TARNEL_NODE node REQUIRED)
  set(scripts)
  foreach(script IN LISTS ARG_SCRIPTS)
    get_filename_component(script ${script} ABSOLUTE)
    list(APPEND scripts ${script})
  endforeach()
  add_custom_target(${name})
  foreach(addon IN LISTS ARG_ADDONS)
    add_dependencies(${name} ${addon})
    if(TARGET ${addon}-simulator)
      add_dependencies(${name} ${addon}-simulator)
    endif()
  endforeach()

  set(environment
    TARNEL_ADDON_DIR=${TARNEL_ADDON_DIR}
    TARNEL_SIMULATOR_ADDON_DIR=${TARNEL_SIMULATOR_ADDON_DIR}
    TARNEL_SOURCE_DIR=${CMAKE_SOURCE_DIR})
  if(TARNEL_SANITIZE)
    # node itself is not instrumented: the sanitizer runtime must be loaded first.
    # Node's own allocations outlive its exit, so leaks are checked by the GoogleTest
    # suites, not here.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
      set(runtime libclang_rt.asan-${CMAKE_SYSTEM_PROCESSOR}.so)
    else()
      set(runtime libasan.so)
    endif()
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${runtime}
      OUTPUT_VARIABLE runtime_path OUTPUT_STRIP_TRAILING_WHITESPACE)
    list(APPEND environment LD_PRELOAD=${runtime_path} ASAN_OPTIONS=detect_leaks=0)
  endif()

  add_test(NAME ${name} COMMAND ${TARNEL_NODE} --test ${scripts})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${environment}" TIMEOUT 300)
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
