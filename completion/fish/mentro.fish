# fish completion for mentro

# The files and folders whose names begin with the token being completed,
# whole: fish's own file completion would also complete after a : or =.
function __mentro_files
    set -l token (commandline -ct)
    for path in $token*
        if test -d $path
            echo $path/
        else
            echo $path
        end
    end
end

# The number of arguments before the one being completed.
function __mentro_position
    set -l words (commandline -opc)
    math (count $words) - 1
end

function __mentro_wants
    set -l words (commandline -opc)
    set -l n (math (count $words) - 1)
    if test $n -ge 1; and contains -- $words[2] -h -v
        return 1
    end
    switch $argv[1]
        case file
            test $n -le 1
        case depth
            test $n -ge 2; and test (math "($n - 2) % 2") -eq 0
        case zoom
            test $n -ge 3; and test (math "($n - 2) % 2") -eq 1
    end
end

complete -c mentro -f
complete -c mentro -n 'test (__mentro_position) -eq 0' -s h -d 'Print the usage text'
complete -c mentro -n 'test (__mentro_position) -eq 0' -s v -d 'Print the version'
complete -c mentro -n '__mentro_wants file' -k -a '(__mentro_files)'
complete -c mentro -n '__mentro_wants depth' -a '8bpp 32bpp' -d 'Colour depth'
complete -c mentro -n '__mentro_wants zoom' -a 'normal zi4 zi2 zo2 zo4 zo8' -d 'Zoom level'
