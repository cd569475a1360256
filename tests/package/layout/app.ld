INCLUDE app_image.layout.ld
