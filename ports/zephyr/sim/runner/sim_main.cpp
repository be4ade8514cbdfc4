// tarnwick-sim: the simulated board's command line.
#include <cstdio>
#include <cstring>

int tarnwick_main(void);

int main(int argc, char **argv) {
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--help") == 0) {
            printf("usage: tarnwick-sim [options]\n");
            return 0;
        }
    }
    return tarnwick_main();
}
