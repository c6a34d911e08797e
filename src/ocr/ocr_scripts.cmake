# Both recogniser scripts, compiled in byte for byte (the runner compares the file on disk with
# them): writes the source file that holds them and answers its path in out_var.
function(velloma_embed_ocr_scripts out_var)
  set(scripts_dir ${PROJECT_SOURCE_DIR}/src/ocr/scripts)
  set(scripts_cpp ${CMAKE_CURRENT_BINARY_DIR}/ocr_scripts.cpp)
  set(source "#include \"ocr/ocr_scripts.h\"\n\nnamespace velloma {\n")
  foreach(script windows_ocr.ps1 linux_ocr.sh)
    set(script_path ${scripts_dir}/${script})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${script_path})
    file(READ ${script_path} script_hex HEX)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," script_bytes "${script_hex}")
    string(REGEX REPLACE "[.-]" "_" symbol ${script})
    string(APPEND source
      "\nnamespace {\nconstexpr char ${symbol}_bytes[] = {${script_bytes}};\n}\n"
      "std::string_view ${symbol}_script() {\n"
      "    return {${symbol}_bytes, sizeof ${symbol}_bytes};\n}\n")
  endforeach()
  string(APPEND source "\n}  // namespace velloma\n")
  file(CONFIGURE OUTPUT ${scripts_cpp} CONTENT "${source}" @ONLY)
  set(${out_var} ${scripts_cpp} PARENT_SCOPE)
endfunction()
