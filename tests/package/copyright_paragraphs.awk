# copyright_paragraphs.awk: "PATTERN<tab>LICENCE" for every file pattern of every Files paragraph of a
# DEP-5 copyright file, in their order; read by the package's licence checks.
BEGIN { RS = ""; FS = "\n" }
/^Files:/ {
    patterns = ""; licence = ""; field = ""
    for (i = 1; i <= NF; i++) {
        line = $i
        if (line ~ /^[^ \t]/) { field = line; sub(/:.*/, "", field); sub(/^[^:]*:[ \t]*/, "", line) }
        if (field == "Files") patterns = patterns " " line
        if (field == "License" && licence == "") licence = line
    }
    n = split(patterns, each, /[ \t]+/)
    for (i = 1; i <= n; i++) if (each[i] != "") print each[i] "\t" licence
}
