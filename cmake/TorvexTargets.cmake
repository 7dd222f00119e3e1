# Helpers shared by every layer's CMakeLists.

# The standard headers the layers' sources include most, precompiled once per layer.
set(TORVEX_LAYER_PRECOMPILED_HEADERS
    <algorithm> <array> <atomic> <chrono> <cmath> <cstddef> <cstdint> <cstdio> <cstdlib> <cstring>
    <functional> <limits> <memory> <mutex> <new> <optional> <span> <string> <string_view> <thread>
    <utility> <vector>)

# ccache caches compiles that use a precompiled header only with this sloppiness (ccache 4.7
# takes no settings on its command line, hence the environment).
if(CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache")
    set(TORVEX_PCH_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env
        CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
        ${CMAKE_CXX_COMPILER_LAUNCHER})
endif()

# torvex_add_layer(<target> [DEPENDS <targets...>] [NOT_PRECOMPILED <sources...>])
# A static library of every .cpp in the calling folder (not recursing). The include root is
# the top of the tree, so code includes "foundation/ZvString.h". NOT_PRECOMPILED names sources
# that parse the standard headers themselves: with them precompiled, GCC 12 no longer takes the
# string code it inlines at -O2 for the standard library's, and its bounds check warns falsely
# about it there.
function(torvex_add_layer target)
    cmake_parse_arguments(ARG "" "" "DEPENDS;PRIVATE_DEPENDS;NOT_PRECOMPILED" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
    add_library(${target} STATIC ${sources} ${headers})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${ARG_DEPENDS} PRIVATE ${ARG_PRIVATE_DEPENDS})
    # Nine tenths of what a source of ours parses is the standard library: each layer parses it
    # once.
    if(sources)
        target_precompile_headers(${target} PRIVATE ${TORVEX_LAYER_PRECOMPILED_HEADERS})
        if(ARG_NOT_PRECOMPILED)
            set_source_files_properties(${ARG_NOT_PRECOMPILED} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
        endif()
        if(TORVEX_PCH_COMPILER_LAUNCHER)
            set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER "${TORVEX_PCH_COMPILER_LAUNCHER}")
        endif()
    endif()
endfunction()

# Headers nearly every test program includes, precompiled once per test folder.
set(TORVEX_TEST_PRECOMPILED_HEADERS
    <gtest/gtest.h> <algorithm> <atomic> <chrono> <cmath> <cstdint> <cstdlib> <cstring> <filesystem>
    <functional> <map> <memory> <string> <thread> <vector>
    ${PROJECT_SOURCE_DIR}/foundation/ZvArray.h ${PROJECT_SOURCE_DIR}/foundation/ZvDictionary.h
    ${PROJECT_SOURCE_DIR}/foundation/ZvNumber.h ${PROJECT_SOURCE_DIR}/foundation/ZvString.h)

# torvex_add_tests(<layer> <libraries...> [PRECOMPILE <headers...>])
# One test program per *Test.cpp in the calling folder, labelled with the layer. The folder's
# *Fixture.cpp helpers are compiled once, as an object library every program of the folder
# links. The common headers (TORVEX_TEST_PRECOMPILED_HEADERS, then PRECOMPILE's) are compiled
# once per folder by a small object library whose flags match the programs', and every program
# reuses that header. Every test process runs in a fresh temporary home (see
# tests/support/TestMain.cpp); audio fixtures made by a shell tool are shared within one CTest
# run (tests/support/FixtureCache.h).
function(torvex_add_tests layer)
    cmake_parse_arguments(ARG "" "" "PRECOMPILE" ${ARGN})
    file(GLOB test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*Test.cpp)
    file(GLOB helper_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*Fixture.cpp)
    get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
    set(libraries ${ARG_UNPARSED_ARGUMENTS} torvex_test_main GTest::gtest GTest::gmock)
    # The header's owner: compiled as the programs are (position-independent executable code,
    # which an object library does not get by default), or GCC refuses the header.
    set(precompiled torvex_test_precompiled_${folder})
    add_library(${precompiled} OBJECT ${PROJECT_SOURCE_DIR}/tests/support/PrecompiledHeaders.cpp)
    target_link_libraries(${precompiled} PUBLIC ${libraries})
    target_precompile_headers(${precompiled} PRIVATE ${TORVEX_TEST_PRECOMPILED_HEADERS} ${ARG_PRECOMPILE})
    set(users ${precompiled})
    if(helper_sources)
        set(helpers torvex_test_fixtures_${folder})
        add_library(${helpers} OBJECT ${helper_sources})
        target_link_libraries(${helpers} PUBLIC ${libraries})
        target_precompile_headers(${helpers} REUSE_FROM ${precompiled})
        list(APPEND users ${helpers})
        list(PREPEND libraries ${helpers})
    endif()
    foreach(user ${users})
        set_target_properties(${user} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
        target_compile_options(${user} PRIVATE ${CMAKE_CXX_COMPILE_OPTIONS_PIE})
    endforeach()
    # torvex_tests_<folder> builds the folder's test programs, for builds that run only some.
    if(NOT TARGET torvex_tests_${folder})
        add_custom_target(torvex_tests_${folder})
    endif()
    foreach(src ${test_sources})
        get_filename_component(name ${src} NAME_WE)
        set(target ${layer}_${name})
        add_executable(${target} ${src})
        target_link_libraries(${target} PRIVATE ${libraries})
        target_precompile_headers(${target} REUSE_FROM ${precompiled})
        list(APPEND users ${target})
        add_dependencies(torvex_tests_${folder} ${target})
        gtest_discover_tests(${target}
            PROPERTIES LABELS ${layer} TIMEOUT 300
                ENVIRONMENT TORVEX_TEST_FIXTURE_CACHE=${TORVEX_TEST_FIXTURE_CACHE}
                FIXTURES_REQUIRED torvex_fixture_cache
            DISCOVERY_TIMEOUT 60)
    endforeach()
    # Full debug information of the test bodies (every EXPECT expanded) is half of their compile
    # time; line tables keep the file and line of every frame in a failure's or a sanitizer's
    # stack. The code under test keeps its full debug information.
    if(CMAKE_BUILD_TYPE MATCHES "RelWithDebInfo|Debug")
        foreach(user ${users})
            target_compile_options(${user} PRIVATE -g1)
        endforeach()
    endif()
    if(TORVEX_PCH_COMPILER_LAUNCHER)
        set_target_properties(${users} PROPERTIES CXX_COMPILER_LAUNCHER "${TORVEX_PCH_COMPILER_LAUNCHER}")
    endif()
endfunction()

# torvex_share_test_header(<owner> <programs...> [PRECOMPILE <headers...>])
# For test folders that make their programs themselves: <owner>, the folder's fixture object
# library, precompiles the common headers (TORVEX_TEST_PRECOMPILED_HEADERS, then PRECOMPILE's),
# and each program reuses that header instead of parsing GoogleTest, Qt and the standard
# headers again. Owner and programs compile as torvex_add_tests' do: as executable code.
function(torvex_share_test_header owner)
    cmake_parse_arguments(ARG "" "" "PRECOMPILE" ${ARGN})
    target_precompile_headers(${owner} PRIVATE ${TORVEX_TEST_PRECOMPILED_HEADERS} ${ARG_PRECOMPILE})
    foreach(program ${ARG_UNPARSED_ARGUMENTS})
        target_precompile_headers(${program} REUSE_FROM ${owner})
    endforeach()
    foreach(user ${owner} ${ARG_UNPARSED_ARGUMENTS})
        set_target_properties(${user} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
        target_compile_options(${user} PRIVATE ${CMAKE_CXX_COMPILE_OPTIONS_PIE})
    endforeach()
    if(TORVEX_PCH_COMPILER_LAUNCHER)
        set_target_properties(${owner} ${ARG_UNPARSED_ARGUMENTS} PROPERTIES
            CXX_COMPILER_LAUNCHER "${TORVEX_PCH_COMPILER_LAUNCHER}")
    endif()
endfunction()

# torvex_label_test_programs(<label> <targets...>)
# Adds <label> to every test that gtest_discover_tests finds in each of these programs, beside the
# layer label the program's name starts with (engine_…, app_…), so a run picks whole programs with
# -L, the tests added to them later included; torvex_tests_<label> builds just these programs.
# Call it once the programs' folders are processed. A labelled program left unbuilt shows as its
# failing <target>_NOT_BUILT test under the label.
function(torvex_label_test_programs label)
    if(NOT TARGET torvex_tests_${label})
        add_custom_target(torvex_tests_${label})
    endif()
    set_property(GLOBAL APPEND PROPERTY TORVEX_LABELLED_${label} ${ARGN})
    foreach(target ${ARGN})
        if(NOT TARGET ${target})
            message(FATAL_ERROR "torvex_label_test_programs: no test program ${target}")
        endif()
        add_dependencies(torvex_tests_${label} ${target})
        string(REGEX MATCH "^[a-z]+" layer ${target})
        get_target_property(source_dir ${target} SOURCE_DIR)
        get_target_property(binary_dir ${target} BINARY_DIR)
        set(script ${binary_dir}/${target}_labels.cmake)
        # CTest reads it after the program's list of tests, which sets ${target}_TESTS.
        file(WRITE ${script}
            "if(DEFINED ${target}_TESTS)\n"
            "  set_tests_properties(\${${target}_TESTS} PROPERTIES LABELS \"${layer}\;${label}\")\n"
            "else()\n"
            "  set_tests_properties(${target}_NOT_BUILT PROPERTIES LABELS \"${layer}\;${label}\")\n"
            "endif()\n")
        set_property(DIRECTORY ${source_dir} APPEND PROPERTY TEST_INCLUDE_FILES ${script})
    endforeach()
endfunction()

# torvex_watch_test_threads(<label> [EXEMPT <program> <reason>...])
# Tells each program labelled <label> through torvex_label_test_programs, and each exempted here
# with the reason, that it stands on that list: every test main notes the threads its program
# starts (tests/support/TestThreadWatch.h) and fails a program outside the list that started
# one, naming the test and where. A reason holds no semicolon (it would split the pair).
# Call it after the labelling.
function(torvex_watch_test_threads label)
    cmake_parse_arguments(ARG "" "" "EXEMPT" ${ARGN})
    get_property(listed GLOBAL PROPERTY TORVEX_LABELLED_${label})
    set(entries "")
    foreach(target ${listed})
        list(APPEND entries ${target} "listed")
    endforeach()
    list(LENGTH ARG_EXEMPT length)
    math(EXPR odd "${length} % 2")
    if(odd)
        message(FATAL_ERROR "torvex_watch_test_threads: the exemptions are not pairs of a program and a reason")
    endif()
    while(ARG_EXEMPT)
        list(POP_FRONT ARG_EXEMPT target reason)
        string(STRIP "${reason}" reason)
        if(reason STREQUAL "")
            message(FATAL_ERROR "torvex_watch_test_threads: ${target} is exempted without a reason")
        endif()
        if(target IN_LIST listed)
            message(FATAL_ERROR "torvex_watch_test_threads: ${target} is both on the ${label} list and exempted")
        endif()
        list(APPEND entries ${target} "exempted: ${reason}")
    endwhile()
    while(entries)
        list(POP_FRONT entries target standing)
        if(NOT TARGET ${target})
            message(FATAL_ERROR "torvex_watch_test_threads: no test program ${target}")
        endif()
        get_target_property(binary_dir ${target} BINARY_DIR)
        set(source ${binary_dir}/${target}_threads_listing.cpp)
        string(REPLACE "\\" "\\\\" standing "${standing}")
        string(REPLACE "\"" "\\\"" standing "${standing}")
        string(CONCAT text "// Made by torvex_watch_test_threads: this program stands on the ${label} list.\n"
                           "extern \"C\" const char* torvexTestThreadsListing() { return \"${standing}\"; }\n")
        # Written only when it changes, so a new configure rebuilds nothing.
        set(old "")
        if(EXISTS ${source})
            file(READ ${source} old)
        endif()
        if(NOT old STREQUAL text)
            file(WRITE ${source} "${text}")
        endif()
        target_sources(${target} PRIVATE ${source})
        set_source_files_properties(${source} TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endwhile()
endfunction()

# torvex_add_benchmark(<name> <sources...> LIBS <libraries...>)
function(torvex_add_benchmark name)
    cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
    add_executable(${name} ${ARG_UNPARSED_ARGUMENTS})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark_main)
endfunction()
