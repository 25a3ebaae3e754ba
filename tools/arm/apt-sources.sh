#!/bin/sh
# Prints one-line apt sources for the armhf archive, taken from the host's own
# apt configuration: every Debian entry of the host's release, so the sysroot
# comes from the same mirror (and the same snapshot) as the host's packages.
# Entries restricted to other architectures, or for other releases, are left out.
set -eu

codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
[ -n "$codename" ] || { echo "apt-sources: no VERSION_CODENAME in /etc/os-release" >&2; exit 1; }

{
    [ -f /etc/apt/sources.list ] && cat /etc/apt/sources.list
    for f in /etc/apt/sources.list.d/*.list; do [ -f "$f" ] && cat "$f"; done
    true
} | awk -v codename="$codename" '
    # One-line format: deb [options] URI suite components...
    $1 == "deb" {
        i = 2; opts = ""
        if ($i ~ /^\[/) {
            while (i <= NF) { opts = opts " " $i; if ($i ~ /\]$/) { i++; break } i++ }
        }
        uri = $i; suite = $(i + 1); comps = ""
        for (j = i + 2; j <= NF; j++) comps = comps " " $j
        if (suite !~ "^" codename "($|-)") next
        if (opts ~ /arch=/ && opts !~ /arch=([^ \]]*,)?armhf/) next
        signed = ""
        if (match(opts, /signed-by=[^ \]]+/)) signed = substr(opts, RSTART, RLENGTH)
        printf "deb [arch=armhf%s] %s %s%s\n", (signed ? " " signed : ""), uri, suite, comps
    }'

for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    # deb822 stanzas, separated by blank lines; comment lines are skipped.
    awk -v codename="$codename" '
        function flush(   n, s, u, i, j, suites, uris, signed, ok) {
            if (types ~ /(^| )deb( |$)/ && enabled != "no" &&
                (archs == "" || archs ~ /(^| )armhf( |$)/)) {
                signed = (signedby != "" && signedby !~ /^-/) ? " signed-by=" signedby : ""
                n = split(suitesv, suites, " "); u = split(urisv, uris, " ")
                for (i = 1; i <= n; i++) {
                    if (suites[i] !~ "^" codename "($|-)") continue
                    for (j = 1; j <= u; j++)
                        printf "deb [arch=armhf%s] %s %s %s\n", signed, uris[j], suites[i], comps
                }
            }
            types = urisv = suitesv = comps = archs = signedby = enabled = ""
        }
        /^#/ { next }
        /^[ \t]*$/ { flush(); next }
        {
            key = tolower($1); sub(/:$/, "", key)
            val = $0; sub(/^[^:]*:[ \t]*/, "", val)
            if (key == "types") types = val
            else if (key == "uris") urisv = val
            else if (key == "suites") suitesv = val
            else if (key == "components") comps = val
            else if (key == "architectures") archs = val
            else if (key == "signed-by") signedby = val
            else if (key == "enabled") enabled = tolower(val)
        }
        END { flush() }' "$f"
done
