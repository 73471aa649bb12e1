# The command's folders are layers: a file includes headers of its own
# folder and of the folders below it, never of one above or beside it.
#   cmake -DSOURCE_DIR=tools/src -P cmake/check_layers.cmake
# Lists every include that breaks the order and fails when there is one.
#
#   base        failure and exit codes, text format, diagnostics, system
#               helpers, the option tables
#   region      locate, attach, look at and follow the region
#   board       the snapshot, the field tables, value checks, shared cells
#   render, events, scenario
#               the renderings, the events of a change, the scenarios
#   mqtt        the MQTT client and its topics, the publisher and the
#               fleet's view on them
#   commands, web
#               one file per command; serve, its server and its page
#   main        the program: its command table, help and manual page
cmake_minimum_required(VERSION 3.16)
if(NOT SOURCE_DIR)
  message(FATAL_ERROR "give -DSOURCE_DIR=<the command's src directory>")
endif()
get_filename_component(SOURCE_DIR "${SOURCE_DIR}" ABSOLUTE)

set(_below_base "")
set(_below_region base)
set(_below_board base region)
set(_below_render base region board)
set(_below_events base region board)
set(_below_scenario base region board)
set(_below_mqtt base region board render events)
set(_below_commands base region board render events scenario mqtt)
set(_below_web base region board render events scenario mqtt)
set(_below_main base region board render events scenario mqtt commands web)
set(_folders base region board render events scenario mqtt commands web main)

set(_wrong "")
file(GLOB_RECURSE _files RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*.h ${SOURCE_DIR}/*.cpp)
if(NOT _files)
  message(FATAL_ERROR "no sources in ${SOURCE_DIR}")
endif()
foreach(_file IN LISTS _files)
  string(REGEX MATCH "^[^/]+" _folder "${_file}")
  if(NOT _folder IN_LIST _folders OR _file STREQUAL _folder)
    list(JOIN _folders ", " _names)
    list(APPEND _wrong "${_file}: not in one of the folders ${_names}")
    continue()
  endif()
  file(STRINGS ${SOURCE_DIR}/${_file} _includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"/]+/")
  foreach(_line IN LISTS _includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"/]+)/.*" "\\1" _to "${_line}")
    if(_to STREQUAL _folder)
      continue()
    endif()
    if(NOT _to IN_LIST _below_${_folder})
      string(STRIP "${_line}" _line)
      list(APPEND _wrong "${_file}: ${_line}: ${_to}/ is not below ${_folder}/")
    endif()
  endforeach()
endforeach()

if(_wrong)
  list(JOIN _wrong "\n  " _text)
  message(FATAL_ERROR "includes against the layers:\n  ${_text}")
endif()
