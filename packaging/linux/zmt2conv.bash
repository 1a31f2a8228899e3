# bash completion for zmt2conv
_zmt2conv() {
    local cur prev command
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD-1]}
    command=${COMP_WORDS[1]}
    local inputs='@(kap|KAP|ozf2|OZF2|ozfx3|OZFX3|ozf3|OZF3|mjp|MJP|zmt2|ZMT2|gif|GIF|jpg|JPG|jpeg|JPEG|png|PNG|bmp|BMP|tif|TIF|tiff|TIFF|ico|ICO)'

    if [ "$COMP_CWORD" -eq 1 ]; then
        COMPREPLY=($(compgen -W 'convert export info --help --version' -- "$cur"))
        return
    fi
    case $prev in
        --tile-format|--format) COMPREPLY=($(compgen -W 'gif jpeg png bmp tiff' -- "$cur")); return ;;
        --zoom) COMPREPLY=($(compgen -W 'none from25 from50' -- "$cur")); return ;;
        --depth) COMPREPLY=($(compgen -W '8 24' -- "$cur")); return ;;
        --tile) COMPREPLY=($(compgen -W '160x160 256x256' -- "$cur")); return ;;
        --preview) COMPREPLY=($(compgen -W '640x640' -- "$cur")); return ;;
        --quality|-j|--jobs|--threads|--max-pixels) return ;;
        --output-dir) COMPREPLY=($(compgen -d -- "$cur")); return ;;
        -o|--output) COMPREPLY=($(compgen -f -- "$cur")); return ;;
    esac
    if [[ $cur == -* ]]; then
        local options='-o --output --output-dir -r --recursive -u --update -j --jobs --threads --max-pixels -q --quiet -h --help'
        case $command in
            convert) options+=' --tile --zoom --preview --tile-format --depth --quality' ;;
            export) options+=' --format --quality' ;;
            info) options='--verify --json -r --recursive -q --quiet -h --help' ;;
        esac
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        return
    fi
    compopt -o filenames 2>/dev/null
    COMPREPLY=($(compgen -f -X "!*.$inputs" -- "$cur") $(compgen -d -- "$cur"))
}
complete -F _zmt2conv zmt2conv
