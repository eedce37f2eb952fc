/*
 * Supplies the licence agreement as one block of constant text compiled into the program, so
 * showing it needs no file to be found or read at run time.
 */
#include "app/eula_text.h"

namespace tarnwick {

// The view refers to static storage, so it stays valid for the whole run and callers may keep it
// without copying the text. Nothing is allocated and no call can fail.
std::string_view eulaText() {
    // A raw string literal: line breaks, indentation and quotation marks reach the reader exactly
    // as typed, and backslash escapes are not processed. The EULA delimiter lets the text hold
    // quotes and brackets, even a bracket followed by a quote, since only the full closing
    // sequence with the delimiter ends it. The text starts right after the opening bracket and
    // stops right before the closing one, so it has no blank first line and no final newline. A
    // code comment placed between the two would become part of the agreement.
    static constexpr std::string_view text = R"EULA(END-USER LICENCE AGREEMENT FOR TARNWICK

Please read this End-User Licence Agreement ("Agreement") carefully before installing or using Tarnwick (the "Software").
This Agreement is a legal agreement between you (either an individual or a single entity, "you") and Tarnwick Systems Ltd. ("the Licensor").
By installing, copying, accessing or otherwise using the Software, you agree to be bound by the terms of this Agreement.
If you do not agree to the terms of this Agreement, do not install or use the Software and remove it from your computer.
The Software is a desktop tool that helps developers obtain, build and install board support package images for embedded boards.

1. GRANT OF LICENCE
1.1 Subject to your compliance with this Agreement, the Licensor grants you a limited, non-exclusive, non-transferable,
    revocable licence to install and use the Software on computers that you own or control, solely for the purpose of
    developing, evaluating, building, flashing and maintaining software for embedded boards.
1.2 You may make one copy of the Software for backup or archival purposes, provided that the copy carries all notices
    of ownership and licence that appear on the original.
1.3 Board support package images, provisioning scripts and source code that the Software downloads on your behalf are
    licensed to you under their own licence terms, which accompany them. This Agreement does not change those terms.
1.4 All rights not expressly granted to you in this Agreement are reserved by the Licensor.

2. DATA COLLECTION AND PRIVACY
2.1 The Software sends anonymous usage events (for example the start of a download, a build or a flash, and the kind of
    board selected) to an analytics service operated on behalf of the Licensor, in order to improve the Software.
2.2 Usage events are identified by a one-way digest of a hardware address of your computer. They do not contain your
    name, your e-mail address, your passwords, your access tokens or the content of your files.
2.3 The administrator password that you enter is used only to run the provisioning scripts on your own computer. It is
    handed to those scripts directly and is never written to a log file, stored on disk or sent over the network.
2.4 The Software contacts the Licensor's update service to find out whether a newer version is available, and the
    catalogue and repository services to read the list of supported boards and the provisioning scripts.
2.5 By using the Software you consent to the processing described in this section. You may stop all such processing
    at any time by uninstalling the Software.

3. OWNERSHIP OF THE SOFTWARE
3.1 The Software, including its code, design, documentation, images and text, is owned by the Licensor or its
    suppliers and is protected by copyright and other intellectual property laws and treaties.
3.2 This Agreement grants you a licence to use the Software; it does not sell the Software or any copy of it to you,
    and it does not transfer to you any title to or ownership of the Software or of any intellectual property in it.
3.3 Any feedback or suggestions that you provide about the Software may be used by the Licensor without obligation.

4. RESTRICTIONS
4.1 You may not rent, lease, lend, sell, sublicense or otherwise distribute the Software to any third party.
4.2 You may not reverse engineer, decompile or disassemble the Software, except and only to the extent that such
    activity is expressly permitted by applicable law notwithstanding this limitation.
4.3 You may not remove, alter or obscure any notice of ownership, trade mark or licence contained in the Software.
4.4 You may not use the Software in any way that breaks applicable laws, including export control laws, or that
    infringes the rights of any third party.
4.5 You are responsible for the devices and storage media that you flash with the Software. Flashing erases the
    target; make sure that you have chosen the right device and that its data is backed up.

5. TERM AND TERMINATION
5.1 This Agreement takes effect when you first install or use the Software and remains in effect until terminated.
5.2 You may terminate this Agreement at any time by uninstalling the Software and destroying all copies of it.
5.3 This Agreement terminates automatically, without notice from the Licensor, if you fail to comply with any of its
    terms. Upon termination you must stop using the Software and destroy all copies of it.
5.4 Sections 3, 6, 7 and 8 survive the termination of this Agreement.

6. GOVERNING LAW
6.1 This Agreement is governed by the laws of the jurisdiction in which the Licensor has its registered office,
    without regard to its rules on conflicts of laws.
6.2 Any dispute arising out of or in connection with this Agreement shall be submitted to the competent courts of that
    jurisdiction, unless mandatory law gives you the right to bring proceedings elsewhere.

7. EXCLUSION OF WARRANTIES AND LIMITATION OF LIABILITY
7.1 THE SOFTWARE IS PROVIDED "AS IS" AND "AS AVAILABLE", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR IMPLIED, INCLUDING
    BUT NOT LIMITED TO THE WARRANTIES OF MERCHANTABILITY, FITNESS FOR A PARTICULAR PURPOSE AND NON-INFRINGEMENT.
7.2 THE LICENSOR DOES NOT WARRANT THAT THE SOFTWARE WILL BE FREE OF ERRORS, THAT IT WILL RUN WITHOUT INTERRUPTION,
    OR THAT IMAGES BUILT, DOWNLOADED OR FLASHED WITH IT WILL WORK ON ANY PARTICULAR BOARD.
7.3 TO THE FULLEST EXTENT PERMITTED BY LAW, IN NO EVENT SHALL THE LICENSOR BE LIABLE FOR ANY INDIRECT, INCIDENTAL,
    SPECIAL OR CONSEQUENTIAL DAMAGES, INCLUDING LOSS OF DATA, LOSS OF PROFITS OR DAMAGE TO DEVICES, ARISING OUT OF
    THE USE OF OR INABILITY TO USE THE SOFTWARE, EVEN IF ADVISED OF THE POSSIBILITY OF SUCH DAMAGES.

8. SEVERABILITY AND ENTIRE AGREEMENT
8.1 If any provision of this Agreement is held to be invalid or unenforceable, that provision shall be limited to the
    minimum extent necessary and the remaining provisions shall continue in full force and effect.
8.2 This Agreement is the entire agreement between you and the Licensor concerning the Software and supersedes all
    earlier or contemporaneous understandings, whether written or oral.
8.3 No failure or delay by the Licensor in exercising any right under this Agreement operates as a waiver of it.

By clicking "Accept" you confirm that you have read this Agreement, that you understand it and that you agree to it.

Last updated: 1 May 2025)EULA";
    // Hands back a pointer and a length, not the characters. The length was worked out at compile
    // time by counting up to the first null character, so a null must not be put into the text:
    // everything after it would drop out of the view. When editing the wording, keep the clause
    // numbers in step, since 5.4 refers to sections 3, 6, 7 and 8 by number. Clauses 2.1 to 2.4
    // describe how the program treats usage events, the password and network services, so changes
    // to that behaviour need to be checked against them.
    return text;
}

}  // namespace tarnwick
