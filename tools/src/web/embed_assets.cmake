# Writes OUT, a C++ source that holds the dashboard's script and style
# (the files JS and CSS) as two character arrays, so the program serves
# them without reading any file.  Run as cmake -DJS=.. -DCSS=.. -DOUT=.. -P.
file(READ ${JS} _js)
file(READ ${CSS} _css)
# Smaller on the target: no indentation, no line that is only a comment
# (no string or regular expression of the script starts a line with //).
string(REGEX REPLACE "\n[ ]+" "\n" _js "${_js}")
string(REGEX REPLACE "\n//[^\n]*" "" _js "${_js}")
string(REGEX REPLACE "\n[ ]+" "\n" _css "${_css}")
foreach(_text IN ITEMS "${_js}" "${_css}")
  string(FIND "${_text}" ")ASSET\"" _clash)
  if(NOT _clash EQUAL -1)
    message(FATAL_ERROR "a dashboard asset holds the literal's end marker )ASSET\"")
  endif()
endforeach()
file(WRITE ${OUT}
     "// Made by embed_assets.cmake from dashboard.js and dashboard.css.\n"
     "#include \"web/serve.h\"\n"
     "namespace cli {\ninline namespace web {\n"
     "const char kDashboardScript[] = R\"ASSET(${_js})ASSET\";\n"
     "const char kDashboardStyle[] = R\"ASSET(${_css})ASSET\";\n"
     "}  // namespace web\n}  // namespace cli\n")
