# fish completion for korval

# The files and folders whose names begin with the token being completed,
# whole: fish's own file completion would also complete after a : or =.
function __korval_files
    set -l token (commandline -ct)
    for path in $token*
        if test -d $path
            echo $path/
        else
            echo $path
        end
    end
end

# True while the command line holds only the program's name, or it and -m.
function __korval_wants_file
    set -l words (commandline -opc)
    test (count $words) -eq 1; or begin
        test (count $words) -eq 2; and test "$words[2]" = -m
    end
end

function __korval_first_argument
    test (count (commandline -opc)) -eq 1
end

complete -c korval -f
complete -c korval -n __korval_first_argument -s h -d 'Print the usage text'
complete -c korval -n __korval_first_argument -s m -d "Print the MD5 checksum of the file's content"
complete -c korval -n __korval_first_argument -s v -d 'Print the version'
complete -c korval -n __korval_wants_file -k -a '(__korval_files)'
