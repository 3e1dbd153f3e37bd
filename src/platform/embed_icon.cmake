# cmake -DIN=<png> -DOUT=<cc> -P embed_icon.cmake: the file's bytes as
# `app_icon_png()`.
file(READ ${IN} hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
file(WRITE ${OUT} "#include \"platform/app_icon.h\"\n\nnamespace quelt {\n\nnamespace {\nconstexpr char kIcon[] = {${bytes}};\n}  // namespace\n\nstd::string_view app_icon_png() { return {kIcon, sizeof kIcon}; }\n\n}  // namespace quelt\n")
