# Fails unless the FFmpeg component list enables exactly the components that the stream format
# table names: a component the table needs and the list lacks passes against a full shared FFmpeg
# but fails in the static builds; one the list has and the table does not is dead weight.
#
#   cmake -DTABLE=src/playback/stream_formats.h -DLIST=scripts/ffmpeg-components.txt \
#         [-DSTAMP=file-to-touch-on-success] -P cmake/ffmpeg-components-check.cmake

# The table writes each component as Demuxer{"name"}, Parser{"name"} or Decoder{"name"}.
file(READ "${TABLE}" table)
string(REGEX MATCHALL "(Demuxer|Parser|Decoder){\"[a-z0-9_]+\"}" written "${table}")
set(named "")
foreach(component IN LISTS written)
  string(REGEX REPLACE "^([A-Za-z]+){\"([a-z0-9_]+)\"}$" "\\1 \\2" component "${component}")
  string(TOLOWER "${component}" component)
  list(APPEND named "${component}")
endforeach()
list(REMOVE_DUPLICATES named)
if(NOT named)
  message(FATAL_ERROR "${TABLE} names no FFmpeg component")
endif()

# The list: "kind name" a line; blank lines and # comments aside.
file(STRINGS "${LIST}" lines)
set(enabled "")
foreach(line IN LISTS lines)
  string(STRIP "${line}" line)
  if(line STREQUAL "" OR line MATCHES "^#")
    continue()
  endif()
  if(NOT line MATCHES "^(demuxer|parser|decoder)[ \t]+([a-z0-9_]+)$")
    message(FATAL_ERROR "${LIST}: not a demuxer, parser or decoder with its name: ${line}")
  endif()
  list(APPEND enabled "${CMAKE_MATCH_1} ${CMAKE_MATCH_2}")
endforeach()

set(missing ${named})
list(REMOVE_ITEM missing ${enabled})
set(unused ${enabled})
list(REMOVE_ITEM unused ${named})
if(missing OR unused)
  list(JOIN missing ", " missing)
  list(JOIN unused ", " unused)
  message(FATAL_ERROR "The FFmpeg component list ${LIST} does not match the format table "
                      "${TABLE}.\n  Named by the table but not enabled: ${missing}\n"
                      "  Enabled but not named by the table: ${unused}")
endif()
if(STAMP)
  file(TOUCH "${STAMP}")
endif()
