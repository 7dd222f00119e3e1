# Run with cmake -P: runs ThreadsListCheck.cmake over the small tree in fixture/ (a program
# starting its own thread, one whose thread a kit file starts, one whose only thread is a
# watchdog's, one that only names threads in comments, literals and thread ids) with lists in
# each case's shape, and fails unless each case passes or fails as it should, saying why.
# Usage: cmake -DWORK_DIR=<scratch folder> -P ThreadsListCheckTest.cmake
cmake_minimum_required(VERSION 3.25)
set(here "${CMAKE_CURRENT_LIST_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
set(programs fixture_threaded fixture_plain fixture_through_kit fixture_watched)
set(bad_cases "")

# check_case(<name> PASS|FAIL <regex the output holds> [UNSEEN <regex it must not hold>]
#            [LISTED ...] [EXEMPT <program> <reason>...] [IGNORE <file> <reason>...])
function(check_case name expect pattern)
    cmake_parse_arguments(C "" "UNSEEN" "LISTED;EXEMPT;IGNORE" ${ARGN})
    string(MAKE_C_IDENTIFIER "${name}" file_name)
    set(manifest "${WORK_DIR}/${file_name}.cmake")
    file(WRITE "${manifest}"
        "set(THREADS_ROOT [==[${here}/fixture]==])\n"
        "set(THREADS_PROGRAMS [==[${programs}]==])\n"
        "set(THREADS_LISTED [==[${C_LISTED}]==])\n"
        "set(THREADS_EXEMPT [==[${C_EXEMPT}]==])\n"
        "set(THREADS_IGNORED [==[${C_IGNORE}]==])\n"
        "set(THREADS_SOURCES_fixture_threaded tests/threaded.cpp)\n"
        "set(THREADS_SOURCES_fixture_plain tests/plain.cpp)\n"
        "set(THREADS_SOURCES_fixture_through_kit tests/through_kit.cpp)\n"
        "set(THREADS_SOURCES_fixture_watched tests/watched.cpp)\n")
    execute_process(COMMAND ${CMAKE_COMMAND} -DMANIFEST=${manifest} -P ${here}/ThreadsListCheck.cmake
                    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
    # CMake wraps a message's lines; the patterns are matched on the words alone.
    string(REGEX REPLACE "[ \t\n]+" " " text "${out}${err}")
    set(wrong "")
    if(expect STREQUAL "PASS" AND NOT result EQUAL 0)
        set(wrong "failed")
    elseif(expect STREQUAL "FAIL" AND result EQUAL 0)
        set(wrong "passed")
    elseif(NOT text MATCHES "${pattern}")
        set(wrong "said nothing like \"${pattern}\"")
    elseif(C_UNSEEN AND text MATCHES "${C_UNSEEN}")
        set(wrong "also said \"${C_UNSEEN}\"")
    endif()
    if(wrong)
        message(SEND_ERROR "${name}: the check ${wrong}:\n${text}")
    else()
        message(STATUS "${name}: ok")
    endif()
endfunction()

set(all_threaded fixture_threaded fixture_through_kit fixture_watched)
check_case("every threaded program listed" PASS "3 of 4 test programs start threads"
    LISTED ${all_threaded})
check_case("a program starting its own thread left out" FAIL
    "fixture_threaded starts threads \\(tests/threaded\\.cpp: std::thread\\) but is not in the threads list"
    UNSEEN "fixture_plain|fixture_through_kit|fixture_watched"
    LISTED fixture_through_kit fixture_watched)
check_case("a program whose kit file starts the thread left out" FAIL
    "fixture_through_kit starts threads \\(tests/kit/Worker\\.cpp: detachNewThread\\)"
    UNSEEN "fixture_threaded|fixture_plain"
    LISTED fixture_threaded fixture_watched)
check_case("a program left out but exempted with a reason" PASS "start threads"
    LISTED fixture_threaded fixture_watched EXEMPT fixture_through_kit "its worker only sleeps")
check_case("an exemption without a reason" FAIL "fixture_through_kit: in the exemptions without a reason"
    LISTED fixture_threaded fixture_watched EXEMPT fixture_through_kit " ")
check_case("an exemption that is no program" FAIL "fixture_gone: exempted, but no such test program"
    LISTED ${all_threaded} EXEMPT fixture_gone "removed")
check_case("an exemption of a program that starts no thread" FAIL
    "fixture_plain: exempted, but its sources start no thread"
    LISTED ${all_threaded} EXEMPT fixture_plain "stale")
check_case("a program both listed and exempted" FAIL "fixture_threaded: both in the threads list and exempted"
    LISTED ${all_threaded} EXEMPT fixture_threaded "twice")
check_case("a listed program that does not exist" FAIL "fixture_gone: in the threads list, but no such test program"
    LISTED ${all_threaded} fixture_gone)
check_case("a watchdog's thread ignored" PASS "2 of 4 test programs start threads"
    LISTED fixture_threaded fixture_through_kit IGNORE tests/kit/Watchdog.h "waits and aborts")
check_case("a watchdog's thread not ignored" FAIL "fixture_watched starts threads \\(tests/kit/Watchdog\\.h: std::thread\\)"
    LISTED fixture_threaded fixture_through_kit)
check_case("an ignored file that does not exist" FAIL "tests/kit/Gone\\.h: ignored, but no such file"
    LISTED ${all_threaded} IGNORE tests/kit/Gone.h "removed")
