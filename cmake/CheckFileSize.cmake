# Fails when FILE is larger than LIMIT bytes, naming both (and MAP, the
# linker's map, where the code that pulled the growth in can be found).
# Usage: cmake -DFILE=<path> -DLIMIT=<bytes> [-DMAP=<path>] -P CheckFileSize.cmake
file(SIZE "${FILE}" size)
if(size GREATER LIMIT)
  message(FATAL_ERROR "${FILE} is ${size} bytes, over its limit of ${LIMIT}; see ${MAP}")
endif()
message(STATUS "${FILE}: ${size} bytes (limit ${LIMIT})")
