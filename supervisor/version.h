// The firmware's identity as printed at start-up and by the prompt.
#pragma once

#define TARNWICK_VERSION "11.0.0-alpha.1"
#define TARNWICK_BUILD_DATE "2026-09-24"
#define TARNWICK_BOARD_NAME "Raspberry Pi Pico 2"
#define TARNWICK_MCU_NAME "rp2350a"
#define TARNWICK_BOARD_ID "raspberrypi_rpi_pico2_zephyr"
#define TARNWICK_VERSION_LINE \
    "Quirkwood Tarnwick " TARNWICK_VERSION " on " TARNWICK_BUILD_DATE "; " TARNWICK_BOARD_NAME " with " TARNWICK_MCU_NAME
