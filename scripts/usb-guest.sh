#!/usr/bin/env bash
# Runs a command inside a small QEMU guest on Debian's own kernel, with the
# emulated controller on the guest's USB bus: the guest's kernel binds
# usb-storage, sd and sg to it as to a real flash disk. The host's root is the
# guest's root, read-only over 9p, so the command runs this build's programs;
# a folder of the host is shared writable for what the command leaves behind.
#
# usage: scripts/usb-guest.sh [--usb SOCKET] [--share DIR] [--timeout SECONDS] -- COMMAND...
#   --usb SOCKET   a usbredir server's socket (flashdev usb IMAGE --socket SOCKET);
#                  the guest reconnects to it while it runs, so a server that
#                  stops and starts again is an unplug and a replug
#   --share DIR    a host folder the guest may write, at the same path (default:
#                  a fresh temporary one, removed at the end)
# The command's output is shown and its exit status is the script's. Exit 77:
# QEMU or the kernel cannot run here. USB_GUEST_ACCEL=tcg forces software
# emulation (kvm forces KVM; by default KVM is used where a probe boot shows
# it works); USB_GUEST_CONSOLE=FILE keeps the guest's console.
set -euo pipefail

usb="" share="" timeout=600
while [ $# -gt 0 ]; do
    case $1 in
        --usb) usb=$2; shift 2 ;;
        --share) share=$2; shift 2 ;;
        --timeout) timeout=$2; shift 2 ;;
        --) shift; break ;;
        *) echo "usb-guest: unknown option $1" >&2; exit 2 ;;
    esac
done
[ $# -gt 0 ] || { echo "usage: $0 [--usb SOCKET] [--share DIR] -- COMMAND..." >&2; exit 2; }

cannot() { echo "usb-guest: cannot run a guest here: $*" >&2; exit 77; }
qemu=$(command -v qemu-system-x86_64) || cannot "qemu-system-x86_64 is not installed"
busybox=/bin/busybox
[ -x "$busybox" ] && file -L "$busybox" 2>/dev/null | grep -q 'statically linked' ||
    cannot "no static busybox (package busybox-static)"
kernel=$(ls -1 /boot/vmlinuz-* 2>/dev/null | sort -V | tail -1) || true
[ -n "$kernel" ] && [ -r "$kernel" ] || cannot "no kernel in /boot (package linux-image-amd64)"
version=${kernel#/boot/vmlinuz-}
moddir=/lib/modules/$version
[ -r "$moddir/modules.dep" ] || cannot "no modules for $version in /lib/modules"

work=$(mktemp -d /tmp/usb-guest-XXXXXX)
own_share=0
if [ -z "$share" ]; then share=$work/share; mkdir -p "$share"; own_share=1; fi
share=$(realpath "$share")
qemu_pid=""
cleanup() {
    [ -n "$qemu_pid" ] && kill "$qemu_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

# --- the initramfs: busybox and the modules, each after what it needs ------
root=$work/initramfs
mkdir -p "$root/bin" "$root/mod" "$root/proc" "$root/sys" "$root/dev" "$root/host"
cp "$busybox" "$root/bin/busybox"
declare -A loaded=()
order=()
add_module() {  # add_module PATH-IN-MODULES-DEP
    local rel=$1 dep
    [ -n "${loaded[$rel]:-}" ] && return 0
    loaded[$rel]=1
    for dep in $(sed -n "s|^$rel: *||p" "$moddir/modules.dep"); do add_module "$dep"; done
    order+=("$rel")
}
for name in virtio_pci 9pnet_virtio 9p xhci-pci usb-storage sd_mod sg; do
    rel=$(grep -E "^([^:]*/)?$name\.ko(\.[a-z]+)?:" "$moddir/modules.dep" | head -1 | cut -d: -f1)
    [ -n "$rel" ] || cannot "module $name missing from $moddir"
    add_module "$rel"
done
: >"$root/modules"
for rel in "${order[@]}"; do
    file=$(basename "$rel")
    case $file in
        *.ko.xz) xz -dc "$moddir/$rel" >"$root/mod/${file%.xz}"; file=${file%.xz} ;;
        *.ko.zst) zstd -qdc "$moddir/$rel" >"$root/mod/${file%.zst}"; file=${file%.zst} ;;
        *) cp "$moddir/$rel" "$root/mod/$file" ;;
    esac
    echo "$file" >>"$root/modules"
done

cat >"$root/init" <<'INIT'
#!/bin/busybox sh
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
while read -r m; do insmod "/mod/$m" || echo "usb-guest: insmod $m failed"; done </modules
share=$(sed -n 's/.*guest\.share=\([^ ]*\).*/\1/p' /proc/cmdline)
mount -t 9p -o trans=virtio,version=9p2000.L,ro,msize=262144 hostroot /host
for d in dev proc sys; do mount --move /$d /host/$d 2>/dev/null || mount -t $d $d /host/$d; done
mount -t tmpfs tmp /host/tmp
mount -t tmpfs run /host/run
mkdir -p "/host$share"
mount -t 9p -o trans=virtio,version=9p2000.L,msize=262144 share "/host$share"
chroot /host /bin/sh -c "cd '$share' && /bin/sh ./guest-command >'$share/guest-output' 2>&1; echo \$? >'$share/guest-status'"
sync
echo "usb-guest: done"
poweroff -f
INIT
chmod +x "$root/init"
(cd "$root" && find . | cpio -o -H newc --quiet | gzip -1) >"$work/initramfs.gz"

# --- the command, and the guest ---------------------------------------------
{
    echo "export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
    echo "export HOME=/tmp/home TMPDIR=/tmp; mkdir -p /tmp/home"
    printf 'cd %q 2>/dev/null || cd %q\n' "$PWD" "$share"
    printf '%q ' "$@"
    echo
} >"$share/guest-command"
rm -f "$share/guest-status" "$share/guest-output"

# KVM where it works: a device node that opens is not enough (some hosts hang
# a guest's kernel under it), so the same kernel boots once under KVM with an
# initramfs that only powers off, and must be done within a few seconds.
kvm_works() {
    [ -r /dev/kvm ] && [ -w /dev/kvm ] || return 1
    local probe=$work/probe
    mkdir -p "$probe/bin"
    cp "$busybox" "$probe/bin/busybox"
    printf '#!/bin/busybox sh\n/bin/busybox poweroff -f\n' >"$probe/init"
    chmod +x "$probe/init"
    (cd "$probe" && find . | cpio -o -H newc --quiet | gzip -1) >"$work/probe.gz"
    timeout 10 "$qemu" -machine q35,accel=kvm -m 128 -nodefaults -display none -no-reboot \
        -kernel "$kernel" -initrd "$work/probe.gz" -append "quiet panic=-1" >/dev/null 2>&1
}
case ${USB_GUEST_ACCEL:-auto} in
    tcg) accel=tcg ;;
    kvm) accel=kvm ;;
    *) if kvm_works; then accel=kvm; else accel=tcg; fi ;;
esac
echo "usb-guest: $version under $accel" >&2
args=(-machine q35,accel=$accel -m 512 -smp 1 -nodefaults -display none -no-reboot
      -kernel "$kernel" -initrd "$work/initramfs.gz"
      -append "console=ttyS0 quiet panic=-1 guest.share=$share"
      -serial "file:${USB_GUEST_CONSOLE:-$work/console}"
      -fsdev local,id=hostroot,path=/,readonly=on,security_model=none,multidevs=remap
      -device virtio-9p-pci,fsdev=hostroot,mount_tag=hostroot
      -fsdev local,id=share,path="$share",security_model=none
      -device virtio-9p-pci,fsdev=share,mount_tag=share
      -device qemu-xhci,id=xhci)
if [ -n "$usb" ]; then
    args+=(-chardev "socket,id=usbredir,path=$usb,reconnect=1"
           -device usb-redir,chardev=usbredir,bus=xhci.0)
fi
"$qemu" "${args[@]}" &
qemu_pid=$!
status=0
timeout_at=$((SECONDS + timeout))
while kill -0 "$qemu_pid" 2>/dev/null; do
    if [ $SECONDS -ge $timeout_at ]; then echo "usb-guest: the guest ran past ${timeout}s" >&2; status=124; break; fi
    sleep 0.2
done
if [ $status -eq 0 ]; then
    wait "$qemu_pid" || true
    qemu_pid=""
    [ -f "$share/guest-output" ] && cat "$share/guest-output"
    if [ -f "$share/guest-status" ]; then
        status=$(cat "$share/guest-status")
    else
        echo "usb-guest: the guest ended without running the command" >&2
        [ -f "$work/console" ] && tail -20 "$work/console" >&2
        status=1
    fi
fi
[ $own_share -eq 1 ] || rm -f "$share/guest-command"
exit "$status"
