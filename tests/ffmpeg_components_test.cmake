# The build's check of the FFmpeg component list against the format table
# (cmake/ffmpeg-components-check.cmake), run on the real list and on copies of it in WORK_DIR:
# it passes on the real one, and fails, naming the component, on each copy that lacks one of its
# components, on one with a component more and on one with a line that names no component.
#
#   cmake -DCHECK=… -DTABLE=… -DLIST=… -DWORK_DIR=… -P tests/ffmpeg_components_test.cmake

function(run_check list result_var output_var)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DTABLE=${TABLE} -DLIST=${list} -P ${CHECK}
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  string(REGEX REPLACE "[ \t\r\n]+" " " output "${output}")  # CMake wraps its messages
  set(${result_var} ${result} PARENT_SCOPE)
  set(${output_var} "${output}" PARENT_SCOPE)
endfunction()

function(expect_failure name list text)
  run_check(${list} result output)
  if(result EQUAL 0)
    message(SEND_ERROR "${name}: the check passed")
  elseif(NOT output MATCHES "${text}")
    message(SEND_ERROR "${name}: the check failed without \"${text}\": ${output}")
  endif()
endfunction()

run_check(${LIST} result output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the check fails on ${LIST}: ${output}")
endif()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
file(STRINGS ${LIST} lines)
set(components ${lines})
list(FILTER components INCLUDE REGEX "^(demuxer|parser|decoder) ")
list(LENGTH components count)
if(count LESS 30)
  message(FATAL_ERROR "${LIST} lists only ${count} components")
endif()

foreach(component IN LISTS components)
  set(others ${lines})
  list(REMOVE_ITEM others "${component}")
  string(REPLACE " " "-" file_name "${component}")
  set(copy ${WORK_DIR}/without-${file_name}.txt)
  list(JOIN others "\n" text)
  file(WRITE ${copy} "${text}\n")
  expect_failure("without ${component}" ${copy} "Named by the table but not enabled: ${component}")
endforeach()

set(copy ${WORK_DIR}/with-more.txt)
list(JOIN lines "\n" text)
file(WRITE ${copy} "${text}\ndecoder mp2\n")
expect_failure("with decoder mp2" ${copy} "Enabled but not named by the table: decoder mp2")

set(copy ${WORK_DIR}/with-a-bad-line.txt)
file(WRITE ${copy} "${text}\nencoder mp3\n")
expect_failure("with an encoder" ${copy} "not a demuxer, parser or decoder with its name: encoder mp3")
