# Run with cmake -P: runs each test of the thread watch's fixture program alone, as CTest does,
# built left off the threads list (UNLISTED) and exempted from it (EXEMPTED), and fails unless
# each run passes or fails as it should and a failure names the program, the test and where the
# thread was started.
# Usage: cmake -DUNLISTED=<program> -DEXEMPTED=<program> -P ThreadWatchTest.cmake
cmake_minimum_required(VERSION 3.25)

# check_run(<program> <test> PASS|FAIL [<regex the output holds>...])
function(check_run program test expect)
    execute_process(COMMAND ${program} --gtest_filter=${test}
                    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
    get_filename_component(name "${program}" NAME)
    set(wrong "")
    if(NOT out MATCHES "\\[  PASSED  \\] 1 test")
        set(wrong "did not run and pass the test itself")
    elseif(expect STREQUAL "PASS" AND NOT result EQUAL 0)
        set(wrong "failed")
    elseif(expect STREQUAL "FAIL" AND result EQUAL 0)
        set(wrong "passed")
    else()
        foreach(pattern ${ARGN})
            if(NOT err MATCHES "${pattern}")
                set(wrong "said nothing like \"${pattern}\"")
                break()
            endif()
        endforeach()
    endif()
    if(wrong)
        message(SEND_ERROR "${name} ${test}: the program ${wrong}:\n${out}${err}")
    else()
        message(STATUS "${name} ${test}: ok")
    endif()
endfunction()

set(left_out "support_ThreadWatchUnlisted started 1 thread, the first in")
set(not_on_list "but is not on the threads list")
check_run(${UNLISTED} StartsThreads.ThroughTheCodeUnderTest FAIL
    "${left_out} StartsThreads\\.ThroughTheCodeUnderTest," "${not_on_list}" "std::thread::_M_start_thread")
check_run(${UNLISTED} StartsThreads.ThroughTheCodeUnderTestTwoDeep FAIL
    "support_ThreadWatchUnlisted started 2 threads, the first in StartsThreads\\.ThroughTheCodeUnderTestTwoDeep,")
check_run(${UNLISTED} StartsThreads.ThroughALoadedModule FAIL
    "${left_out} StartsThreads\\.ThroughALoadedModule," "threadWatchFixtureModuleRun \\(thread_watch_fixture_module\\.so\\)")
check_run(${UNLISTED} StartsThreads.ThroughQt FAIL
    "${left_out} StartsThreads\\.ThroughQt," "QThread::start")
check_run(${UNLISTED} StartsThreads.ThroughQtsPool FAIL
    "${left_out} StartsThreads\\.ThroughQtsPool," "QThreadPool::start")
check_run(${UNLISTED} StartsNoThread.BesidesQtsPoolAtItsOwnWork PASS)
check_run(${UNLISTED} StartsNoThread.BesidesTheWatchdog PASS)
check_run(${UNLISTED} StartsNoThread.AtAll PASS)
foreach(test ThroughTheCodeUnderTest ThroughTheCodeUnderTestTwoDeep ThroughALoadedModule ThroughQt ThroughQtsPool)
    check_run(${EXEMPTED} StartsThreads.${test} PASS)
endforeach()
