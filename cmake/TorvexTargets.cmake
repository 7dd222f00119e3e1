# Helpers shared by every layer's CMakeLists.

# torvex_add_layer(<target> [DEPENDS <targets...>])
# A static library of every .cpp in the calling folder (not recursing). The include root is
# the top of the tree, so code includes "foundation/ZvString.h".
function(torvex_add_layer target)
    cmake_parse_arguments(ARG "" "" "DEPENDS;PRIVATE_DEPENDS" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
    add_library(${target} STATIC ${sources} ${headers})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${ARG_DEPENDS} PRIVATE ${ARG_PRIVATE_DEPENDS})
endfunction()

# Headers nearly every test program includes, precompiled once per test folder.
set(TORVEX_TEST_PRECOMPILED_HEADERS
    <gtest/gtest.h> <algorithm> <atomic> <chrono> <cmath> <cstdint> <cstdlib> <cstring> <filesystem>
    <functional> <map> <memory> <string> <thread> <vector>
    ${PROJECT_SOURCE_DIR}/foundation/ZvArray.h ${PROJECT_SOURCE_DIR}/foundation/ZvDictionary.h
    ${PROJECT_SOURCE_DIR}/foundation/ZvNumber.h ${PROJECT_SOURCE_DIR}/foundation/ZvString.h)

# ccache caches compiles that use a precompiled header only with this sloppiness (ccache 4.7
# takes no settings on its command line, hence the environment).
if(CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache")
    set(TORVEX_TEST_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env
        CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
        ${CMAKE_CXX_COMPILER_LAUNCHER})
endif()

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
    if(TORVEX_TEST_COMPILER_LAUNCHER)
        set_target_properties(${users} PROPERTIES CXX_COMPILER_LAUNCHER "${TORVEX_TEST_COMPILER_LAUNCHER}")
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

# torvex_check_threads_label(<label> [EXEMPT <program> <reason>...] [IGNORE <file> <reason>...])
# Adds the CTest test ThreadedProgramsAreListed: it fails when a test program (any executable
# built under tests/) whose sources start threads is neither labelled <label> through
# torvex_label_test_programs nor exempted here with the reason (see
# tests/support/threads-check/ThreadsListCheck.cmake for what counts as starting a thread).
# IGNORE names test-tree files (from the top of the tree) whose threads do not count, with why.
# A reason holds no semicolon (it would split the pair).
# Call it after the labelling.
function(torvex_check_threads_label label)
    cmake_parse_arguments(ARG "" "" "EXEMPT;IGNORE" ${ARGN})
    set(programs "")
    set(sources_lines "")
    set(folders ${PROJECT_SOURCE_DIR}/tests)
    while(folders)
        list(POP_FRONT folders folder)
        get_property(subfolders DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
        list(APPEND folders ${subfolders})
        get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
        foreach(target ${targets})
            get_target_property(type ${target} TYPE)
            if(NOT type STREQUAL "EXECUTABLE")
                continue()
            endif()
            get_target_property(target_sources ${target} SOURCES)
            get_target_property(source_dir ${target} SOURCE_DIR)
            set(own "")
            foreach(source ${target_sources})
                if(source MATCHES "^\\$<")
                    continue()
                endif()
                cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir} NORMALIZE)
                if(source MATCHES "\\.(cpp|h)$" AND EXISTS ${source})
                    list(APPEND own ${source})
                endif()
            endforeach()
            list(APPEND programs ${target})
            string(APPEND sources_lines "set(THREADS_SOURCES_${target} [==[${own}]==])\n")
        endforeach()
    endwhile()
    get_property(listed GLOBAL PROPERTY TORVEX_LABELLED_${label})
    set(manifest ${CMAKE_CURRENT_BINARY_DIR}/threads-check-manifest.cmake)
    file(WRITE ${manifest}
        "set(THREADS_ROOT [==[${PROJECT_SOURCE_DIR}]==])\n"
        "set(THREADS_PROGRAMS [==[${programs}]==])\n"
        "set(THREADS_LISTED [==[${listed}]==])\n"
        "set(THREADS_EXEMPT [==[${ARG_EXEMPT}]==])\n"
        "set(THREADS_IGNORED [==[${ARG_IGNORE}]==])\n"
        "${sources_lines}")
    add_test(NAME ThreadedProgramsAreListed
             COMMAND ${CMAKE_COMMAND} -DMANIFEST=${manifest}
                     -P ${PROJECT_SOURCE_DIR}/tests/support/threads-check/ThreadsListCheck.cmake)
    set_tests_properties(ThreadedProgramsAreListed PROPERTIES LABELS support TIMEOUT 300)
endfunction()

# torvex_add_benchmark(<name> <sources...> LIBS <libraries...>)
function(torvex_add_benchmark name)
    cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
    add_executable(${name} ${ARG_UNPARSED_ARGUMENTS})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark_main)
endfunction()
