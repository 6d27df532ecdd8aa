# The exported interface of imgconv.h: the only symbols the shared library
# exposes and the ones every sample program exports by name.
set(IMGCONV_EXPORTS CopyrightImg free_VANTRO_mem RAW2BMP BMP2RAW RAW2WSQ WSQ2RAW
    BMP2JP2K BMP2JP2KQ JP2K2BMP ResizeIMG RotateIMG)
