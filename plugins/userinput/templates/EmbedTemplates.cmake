# Writes OUTPUT: one byte array per template, in resource-id order, read byte for byte (the
# files keep their CR LF line ends through .gitattributes).
set(templates
    128 newcontroller.lua
    130 engineparams.lua
    131 engineutils.lua
    133 mapper_players.lua
    134 mapper_recordcase.lua
    135 mapper_mastersection.lua
    136 mapper_mixer.lua
    137 events_libutils.lua)
set(body "// Generated from the Lua templates by EmbedTemplates.cmake; do not edit.\n")
string(APPEND body "#include \"plugins/userinput/templates/ZvScriptTemplates.h\"\n\n")
string(APPEND body "namespace Zelvora::UserInput::TemplateData {\n\n")
set(table "")
list(LENGTH templates count)
math(EXPR last "${count} - 1")
foreach(index RANGE 0 ${last} 2)
    math(EXPR nameIndex "${index} + 1")
    list(GET templates ${index} id)
    list(GET templates ${nameIndex} name)
    file(READ ${SOURCE_DIR}/${name} hex HEX)
    string(LENGTH "${hex}" hexLength)
    math(EXPR size "${hexLength} / 2")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
    string(APPEND body "static const char kTemplate${id}[${size}] = {${bytes}};\n")
    string(APPEND table "    {${id}, \"${name}\", std::string_view(kTemplate${id}, ${size})},\n")
endforeach()
string(APPEND body "\nextern const ZvScriptTemplate kTemplates[] = {\n${table}};\n")
string(APPEND body "extern const size_t kTemplateCount = sizeof(kTemplates) / sizeof(kTemplates[0]);\n\n")
string(APPEND body "} // namespace Zelvora::UserInput::TemplateData\n")
file(WRITE ${OUTPUT} "${body}")
