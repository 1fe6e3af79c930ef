# Warning and sanitizer flags shared by every target of the project.
add_library(lumora_options INTERFACE)
target_compile_options(lumora_options INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
    -Wno-sign-conversion -Wnon-virtual-dtor -Wold-style-cast)
if(LUMORA_WERROR)
    target_compile_options(lumora_options INTERFACE -Werror)
endif()
if(LUMORA_SANITIZE)
    target_compile_options(lumora_options INTERFACE -fsanitize=address,undefined
        -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    target_link_options(lumora_options INTERFACE -fsanitize=address,undefined)
endif()
