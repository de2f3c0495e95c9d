// yaml_events FILE: reads the file and lets libyaml parse every event of it,
// keeping nothing: the floor for loading a job file.
#include <yaml.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: yaml_events FILE\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::stringstream buf;
    buf << in.rdbuf();
    const std::string text = buf.str();

    yaml_parser_t parser;
    yaml_parser_initialize(&parser);
    yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    long events = 0;
    for (bool done = false; !done; ++events) {
        yaml_event_t event;
        if (!yaml_parser_parse(&parser, &event)) {
            std::fprintf(stderr, "%s\n", parser.problem ? parser.problem : "parse error");
            return 1;
        }
        done = event.type == YAML_STREAM_END_EVENT;
        yaml_event_delete(&event);
    }
    yaml_parser_delete(&parser);
    std::printf("%ld events\n", events);
    return 0;
}
