# Writes the raw data of icon group 1 for the resource script: the header
# (reserved 0, type 1 = icon, image count) and one entry per image (width
# and height bytes with 256 written as 0, colour count 0, reserved 0,
# planes 0, bit count 32, byte count = the image file's size, image id).
# In raw resource data a plain number is a 16-bit word and an L number a
# 32-bit word, so the width and height bytes go out as one little-endian
# word.
#
#   cmake -DOUTPUT=<file> -DIMAGES=<size>=<png>;... -P icon_group.cmake
#
# IMAGES lists the images in id order (id 1 first).
cmake_minimum_required(VERSION 3.20)

list(LENGTH IMAGES count)
set(text "// Generated from the icon images' sizes; do not edit.\nBEGIN\n")
string(APPEND text "  0, 1, ${count}")
set(id 1)
foreach(image IN LISTS IMAGES)
  string(REGEX MATCH "^([0-9]+)=(.+)$" matched "${image}")
  if(NOT matched)
    message(FATAL_ERROR "icon_group.cmake: bad image '${image}'")
  endif()
  set(pixels ${CMAKE_MATCH_1})
  file(SIZE "${CMAKE_MATCH_2}" bytes)
  if(pixels EQUAL 256)
    set(pixels 0)
  elseif(pixels GREATER 255 OR pixels LESS 1)
    message(FATAL_ERROR "icon_group.cmake: no icon entry for ${pixels} pixels")
  endif()
  math(EXPR width_height "${pixels} + ${pixels} * 256")
  string(APPEND text ",\n  ${width_height}, 0, 0, 32, ${bytes}L, ${id}")
  math(EXPR id "${id} + 1")
endforeach()
string(APPEND text "\nEND\n")

# Rewrite only on change so the resource script is not rebuilt needlessly.
set(old "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUTPUT}" "${text}")
endif()
