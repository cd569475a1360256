#!/bin/sh
# Stands in for a glimbrel that reports success but writes a broken image
# (a header of zeros, no payload), for the VERIFY step to catch.
head -c 1024 /dev/zero > boot_img_crc32.bin
