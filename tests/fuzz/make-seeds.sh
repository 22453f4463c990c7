#!/usr/bin/env bash
# Writes the seed corpora of the fuzz targets into tests/fuzz/corpus/<target>/seed-*:
# short tones made with sox and lame, command texts and settings files. Regression inputs
# (regress-*) are kept as found and left alone. Needs sox, lame, oggenc and opusenc.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
corpus="$here/corpus"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# --- command parser ---------------------------------------------------------------
out="$corpus/command_parser"
mkdir -p "$out"
rm -f "$out"/seed-*
n=0
command_seed() {
    n=$((n + 1))
    printf '%s' "$1" >"$out/seed-$(printf %02d $n)"
}
command_seed 'open "/home/me/Sound files/a b.wav" alias voice1'
command_seed 'open "/tmp/x \"quoted\" \\back\\slash.mp3" alias voice1 type MPEGVideo2'
command_seed 'open "/tmp/movie.avi" alias voice1 type AVIVideo'
command_seed 'OPEN /tmp/plain.wav ALIAS voice1 TYPE mpegvideo2'
command_seed 'open "alias voice2 type" alias "voice1"'
command_seed 'play voice1'
command_seed 'pause voice1'
command_seed 'resume voice1'
command_seed 'stop voice1'
command_seed 'close voice1'
command_seed 'status voice1 position'
command_seed 'status voice1 length'
command_seed 'seek voice1 to 123456'
command_seed 'seek voice1 to 18446744073709551615'
command_seed $'play\tvoice1  '
command_seed $'open "/tmp/\xff\xfe\xc3\x28 name\nline" alias voice1'
command_seed 'set voice1 loop on'
command_seed 'SET voice1 LOOP off'
command_seed 'status voice1 loop'

# --- decoder ------------------------------------------------------------------------
out="$corpus/decoder"
mkdir -p "$out"
rm -f "$out"/seed-*
tone() { # name, seconds, then sox output options
    local name=$1 seconds=$2
    shift 2
    sox -q -n -r 8000 -c 1 "$@" "$out/seed-$name" synth "$seconds" sine 440 gain -3
}
tone pcm16.wav 0.05 -b 16 -e signed-integer -t wav
tone stereo-44k.wav 0.01 -r 44100 -c 2 -b 16 -t wav
tone u8.wav 0.1 -b 8 -e unsigned-integer -t wav
tone pcm24-3ch.wav 0.02 -c 3 -b 24 -t wav
tone float.wav 0.02 -b 32 -e floating-point -t wav
tone float64.wav 0.02 -b 64 -e floating-point -t wav
tone float-be.au 0.02 -b 32 -e floating-point -t au
tone mulaw.wav 0.1 -e mu-law -t wav
tone alaw.wav 0.1 -e a-law -t wav
tone ima-adpcm.wav 0.2 -e ima-adpcm -t wav
tone ms-adpcm.wav 0.2 -e ms-adpcm -t wav
tone gsm.wav 0.2 -e gsm-full-rate -t wav
tone aiff.aiff 0.05 -b 16 -t aiff
tone au.au 0.05 -b 16 -t au
tone flac.flac 0.2 -t flac
tone w64.w64 0.02 -b 16 -t w64
tone aifc.aifc 0.05 -b 16 -t aifc
tone caf.caf 0.05 -b 24 -t caf
tone 12ch.wav 0.005 -c 12 -b 16 -t wav
# Ogg Vorbis and Opus from a short tone (Opus decodes at 48 kHz whatever the input).
sox -q -n -r 8000 -c 1 -b 16 "$tmp/short.wav" synth 0.1 sine 440 gain -3
oggenc --quiet -q 0 -o "$out/seed-vorbis.ogg" "$tmp/short.wav"
opusenc --quiet --bitrate 8 "$tmp/short.wav" "$out/seed-opus.opus"
# An Ogg stream with bytes after its last page: libsndfile gives it no frame count.
{ cat "$out/seed-opus.opus"; head -c 200 /dev/zero; } >"$out/seed-opus-no-count.opus"
# The float WAV that once played as silence: 1 kHz, 44.1 kHz stereo, full scale.
sox -q -n -r 44100 -c 2 -b 32 -e floating-point -t wav "$out/seed-float-stereo-44k.wav" \
    synth 0.01 sine 1000

# MPEG audio: CBR, VBR with its Xing header, an ID3v2 tag, MPEG 2 and 2.5 rates.
sox -q -n -r 16000 -c 1 -b 16 "$tmp/tone.wav" synth 0.3 sine 440 gain -3
sox -q -n -r 16000 -c 2 -b 16 "$tmp/tone2.wav" synth 0.3 sine 440 sine 660 gain -3
mp3() { # name, input, then lame options
    local name=$1 input=$2
    shift 2
    lame --quiet --noreplaygain "$@" "$tmp/$input" "$out/seed-$name"
}
mp3 cbr.mp3 tone.wav -b 32 --resample 32 --id3v2-only --add-id3v2 --tt "seed"
mp3 vbr.mp3 tone.wav -V 9 --resample 16
mp3 mpeg25.mp3 tone.wav -b 8 --resample 8
mp3 stereo.mp3 tone2.wav -b 32 -m j --resample 22.05
# Junk in front of the first frame, so that only the MPEG open finds it.
{ head -c 300 /dev/zero | tr '\0' 'J'; cat "$out/seed-vbr.mp3"; } >"$out/seed-junk-first.mp3"

# The CBR stream inside a RIFF WAVE (format 0x55), as some players write MP3s.
le16() { printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $((($1 >> 8) & 255)))"; }
le32() { le16 $(($1 & 65535)); le16 $((($1 >> 16) & 65535)); }
lame --quiet --noreplaygain -b 32 --resample 32 -t "$tmp/tone.wav" "$tmp/bare.mp3"
data=$(stat -c %s "$tmp/bare.mp3")
{
    printf 'RIFF'; le32 $((4 + 8 + 30 + 8 + data)); printf 'WAVE'
    printf 'fmt '; le32 30
    le16 85; le16 1; le32 32000; le32 4000; le16 1; le16 0 # MPEG layer 3, mono, 32 kHz
    le16 12; le16 1; le32 2; le16 144; le16 1; le16 1393    # the layer 3 extra fields
    printf 'data'; le32 "$data"
    cat "$tmp/bare.mp3"
} >"$out/seed-mp3-in.wav"

# RF64 (sizes in its ds64 chunk) and a Broadcast WAV (bext, and an odd-sized chunk with
# its pad byte before data), both around the same 16-bit mono samples.
sox -q -n -r 8000 -c 1 -b 16 -t raw "$tmp/pcm.raw" synth 0.02 sine 440 gain -3
pcm=$(stat -c %s "$tmp/pcm.raw")
le64() { le32 $(($1 & 4294967295)); le32 $((($1 >> 32) & 4294967295)); }
fmt16() { printf 'fmt '; le32 16; le16 1; le16 1; le32 8000; le32 16000; le16 2; le16 16; }
{
    printf 'RF64'; le32 4294967295; printf 'WAVE'
    printf 'ds64'; le32 28; le64 $((4 + 36 + 24 + 8 + pcm)); le64 "$pcm"; le64 $((pcm / 2)); le32 0
    fmt16
    printf 'data'; le32 4294967295
    cat "$tmp/pcm.raw"
} >"$out/seed-rf64.wav"
{
    printf 'RIFF'; le32 $((4 + 24 + 610 + 14 + 8 + pcm)); printf 'WAVE'
    fmt16
    printf 'bext'; le32 602; printf 'Sonivane seed'; head -c 589 /dev/zero
    printf 'LIST'; le32 5; printf 'INFOx\0'
    printf 'data'; le32 "$pcm"
    cat "$tmp/pcm.raw"
} >"$out/seed-bwf.wav"

# --- settings file ------------------------------------------------------------------
out="$corpus/profile"
mkdir -p "$out"
rm -f "$out"/seed-*
printf '[Settings]\nPath=/home/me/Sound files\nLeft=120\ntop=80\nCopyMoveToPath1=/home/me/Keep\nCopyMoveToPath6=/media/usb/Out\n' \
    >"$out/seed-plain.ini"
printf '; kept\n[Other]\nx=1\n\n[settings]\r\nPATH = "  /tmp/blanks  " \r\nleft=-5.6e3\r\nTop=1e99\r\n' \
    >"$out/seed-crlf-quotes.ini"
printf '\xef\xbb\xbf[Settings]\nPath=/tmp/\xff\xfe\xc3\x28\nCopyMoveToPath2=a=b;c#d\nCopyMoveToPath3=<<<END\n[Settings]\nLeft=7\n' \
    >"$out/seed-bytes.ini"
printf 'Path=/no/section\n[Settings\nLeft\n=9\n' >"$out/seed-broken.ini"
# Hand-edited files: every byte but our values must survive a save.
printf '\xef\xbb\xbf; by hand\r\n[Settings]\r\nPath=/old\r\npath = "/dup "  \r\nwords\r\nLeft=1\rTop=2\n[Other]\r\nnotes=<<<END\r\nPath=/in/block\r\nEND\r\n; after the last entry\r\n\r\n  \t' \
    >"$out/seed-hand-edited.ini"
printf '[Other]\r\nLeft=1\r\n; no section of ours, no final newline' >"$out/seed-section-missing.ini"
printf '[Settings]\nCopyMoveToPath1=\n[Other]\nx=1\n[  ' >"$out/seed-open-header.ini"

# --- analysis cache ------------------------------------------------------------------
# The first byte picks the reading: 0 a whole entry (for the key of zeros and no path), 1 its
# payload, 2 an iXML chunk. The entry and payload are written out byte by byte (x86 order).
out="$corpus/analysis_cache"
mkdir -p "$out"
rm -f "$out"/seed-*
printf '\x00\x53\x56\x4e\x41\x4e\x41\x4c\x59\x02\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\xa4\x00\x00\x00\x00\x00\x00\x00\x25\x0a\x47\x73\x4a\xec\xce\xe2\x03\x00\x00\x00\x57\x41\x56\x07\x00\x00\x00\x4b\x69\x74\x63\x68\x65\x6e\x03\x00\x00\x00\x31\x32\x41\x01\x00\x00\x00\x33\x04\x00\x00\x00\x64\x6f\x6f\x72\x05\x00\x00\x00\x54\x69\x74\x6c\x65\x06\x00\x00\x00\x41\x72\x74\x69\x73\x74\x44\xac\x00\x00\x10\x00\x00\x00\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00\x2c\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x37\xc0\x00\x00\x00\x00\x00\x00\x34\xc0\x00\x00\x00\x00\x00\x00\xf8\x7f\x00\x00\x00\x00\x00\x80\x36\xc0\x00\x00\x00\x00\x00\x00\xe0\x3f\xf7\x06\x94\x89\x2b\xdd\x7b\x3f\x01\x44\xac\x00\x00\x01\x00\x00\x00\x2c\x01\x00\x00\x00\x00\x00\x00\x04\x00\x00\x00\x00\x00\x00\x00\x9c\xff\x64\x00\x00\x80\xff\x7f' >"$out/seed-entry"
printf '\x01\x03\x00\x00\x00\x57\x41\x56\x07\x00\x00\x00\x4b\x69\x74\x63\x68\x65\x6e\x03\x00\x00\x00\x31\x32\x41\x01\x00\x00\x00\x33\x04\x00\x00\x00\x64\x6f\x6f\x72\x05\x00\x00\x00\x54\x69\x74\x6c\x65\x06\x00\x00\x00\x41\x72\x74\x69\x73\x74\x44\xac\x00\x00\x10\x00\x00\x00\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00\x2c\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x37\xc0\x00\x00\x00\x00\x00\x00\x34\xc0\x00\x00\x00\x00\x00\x00\xf8\x7f\x00\x00\x00\x00\x00\x80\x36\xc0\x00\x00\x00\x00\x00\x00\xe0\x3f\xf7\x06\x94\x89\x2b\xdd\x7b\x3f\x01\x44\xac\x00\x00\x01\x00\x00\x00\x2c\x01\x00\x00\x00\x00\x00\x00\x04\x00\x00\x00\x00\x00\x00\x00\x9c\xff\x64\x00\x00\x80\xff\x7f' >"$out/seed-payload"
printf '\x02\x3c\x3f\x78\x6d\x6c\x20\x76\x65\x72\x73\x69\x6f\x6e\x3d\x22\x31\x2e\x30\x22\x3f\x3e\x3c\x42\x57\x46\x58\x4d\x4c\x3e\x3c\x53\x43\x45\x4e\x45\x3e\x31\x32\x41\x3c\x2f\x53\x43\x45\x4e\x45\x3e\x3c\x54\x41\x4b\x45\x3e\x33\x3c\x2f\x54\x41\x4b\x45\x3e\x3c\x4e\x4f\x54\x45\x3e\x3c\x21\x5b\x43\x44\x41\x54\x41\x5b\x61\x20\x26\x20\x62\x5d\x5d\x3e\x3c\x2f\x4e\x4f\x54\x45\x3e\x3c\x2f\x42\x57\x46\x58\x4d\x4c\x3e' >"$out/seed-ixml"
printf '\x02\x3c\x42\x57\x46\x58\x4d\x4c\x3e\x3c\x4e\x4f\x54\x45\x3e\x26\x61\x6d\x70\x3b\x26\x6c\x74\x3b\x78\x26\x67\x74\x3b\x3c\x2f\x4e\x4f\x54\x45\x3e\x3c\x53\x43\x45\x4e\x45\x3e\x79\x79\x79\x79\x79\x79\x79\x79\x79\x79\x79\x79\x79\x79\x79\x79\x79\x79\x79\x79\x79\x79\x79\x79\x79\x79\x79\x79\x79\x79\x79\x79\x79\x79\x79\x79\x79\x79\x79\x79\x3c\x2f\x53\x43\x45\x4e\x45\x3e\x3c\x2f\x42\x57\x46\x58\x4d\x4c\x3e' >"$out/seed-ixml-entities"
