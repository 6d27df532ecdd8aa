# Turns a setting into the body of a C string literal. Backslash escapes are
# the setting's own (C escapes allowed) and are kept; a quote that is not
# escaped is escaped, and line ends become \n, so any text builds.
function(imgconv_c_string_literal out_var value)
  string(ASCII 1 escaped_backslash)
  string(ASCII 2 escaped_quote)
  string(REPLACE "\\\\" "${escaped_backslash}" s "${value}")
  if(s MATCHES "\\\\$")
    message(FATAL_ERROR "${out_var}: the text ends in a lone backslash: ${value}")
  endif()
  string(REPLACE "\\\"" "${escaped_quote}" s "${s}")
  string(REPLACE "\"" "\\\"" s "${s}")
  string(REPLACE "\n" "\\n" s "${s}")
  string(REPLACE "\r" "\\r" s "${s}")
  string(REPLACE "${escaped_quote}" "\\\"" s "${s}")
  string(REPLACE "${escaped_backslash}" "\\\\" s "${s}")
  set(${out_var} "${s}" PARENT_SCOPE)
endfunction()
