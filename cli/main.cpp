#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "version") == 0) {
        std::puts("0.2.1");
        return 0;
    }
    std::fputs("usage: kestrune <COMMAND>\n", stderr);
    return 2;
}
