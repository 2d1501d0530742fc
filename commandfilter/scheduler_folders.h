// SPDX-License-Identifier: Apache-2.0
// The scheduler's own folders, which a command file named by a job option
// must never lie in.
//
// cupsd names them to every filter in its environment: CUPS_REQUESTROOT
// (the spool, where it keeps every job's documents after the job, readable
// by the filter's user and by no other), CUPS_SERVERROOT, CUPS_STATEDIR and
// CUPS_CACHEDIR. A variable that is unset or empty stands for Debian's
// default (/var/spool/cups, /etc/cups, /run/cups, /var/cache/cups). Without
// this rule a submitter could name another user's kept job and have the
// filter carry out its directives, sending that user's answers to a port of
// the submitter's choosing.
#pragma once

// Whether the folder open at `folder` (a descriptor of it; O_PATH will do)
// is one of the scheduler's folders or lies anywhere below one. Judged on
// the device and inode of the folder and of each folder above it, reached
// through "..": the folder chain of the opened file, whatever path named
// it, so a symbolic link, a ".." or a bind mount of a scheduler folder
// itself does not lead around it. A folder whose own chain misses the
// scheduler's folders is not seen as inside them: a bind mount made
// elsewhere of a folder inside the spool, or a copy of the spool that keeps
// its owner and mode (only root can make either). A folder above that
// cannot be reached counts as inside: the rule fails closed.
bool withinSchedulerFolders(int folder);
