// The user guide sent with every question, so the answers are about this
// program. A line about a tool this build does not have is left out, and the
// tools still to come are listed as "soon".

import { GROUP_LABELS, TOOLS, type Tool } from '../tools/catalogue';
import { settingsPageBuilt } from '../settings/pages';
import { navigationOf, type PlaceId } from './places';

/** A line of the guide, or a line that is there only while its place exists. */
type Line = string | { needs: PlaceId; text: string };

interface Section {
  heading: string;
  lines: Line[];
}

const OPENING =
  'Use this guide to explain how the app works and where things are. For setting keys, allowed values, defaults and the user\'s current values, the schema and user state are authoritative. If neither this guide nor the schema covers a question, say you are not sure rather than guessing. Features listed as "soon" do not exist yet: say so, and pass the wish on as feedback.';

const SECTIONS: Section[] = [
  {
    heading: 'WHAT VEXLO IS',
    lines: [
      'Vexlo shows the photos and videos in the folders the user gave it (Settings, Photo folders) as one library.',
      'It never moves, renames, changes or deletes the original files on its own. Tags, picks, hiding, names of people, trips and date rules live in Vexlo\'s own library, not in the files.',
      'It writes files only when asked: Duplicates moves extra copies to the Recycle Bin after asking; Import, Export and Sync write copies; Save frame and the Save window write new pictures.',
      'Pictures, thumbnails, faces and everything Vexlo works out from them (auto tags, people, duplicates, searches) stay on this computer.',
    ],
  },
  {
    heading: 'THE WINDOW',
    lines: [
      'The tabs along the top: Browse, People, Send, Create, Clean up, Import/Export and Settings. People is only shown while face finding (the People checkbox in Settings, Picture analysis) is on.',
      'At the right of the tabs: the Undo and Redo buttons, the Processing pill while work runs in the background, and the Ask Vexlo button "?" (or F1), which opens this chat.',
      'The Processing pill shows what Vexlo is doing in the background and how long it will take, with Pause and Resume.',
      'A notice line between the menus and the tabs tells about things such as a folder that cannot be read or the disk getting full; its ✕ dismisses it.',
      'Ctrl+Z and Ctrl+Y (Cmd+Z and Cmd+Shift+Z on a Mac) undo and redo the user\'s own changes: tags, picks, hiding, private marks, people edits, trip names, filter sets, slideshows and the copy kept of a duplicate; inside Collage, Edit and Photomosaic they undo the changes made there. They never touch files.',
      'The menus: File (Add folder…, Rescan folders, Save filter set…, Pause background work, Settings…), Edit (Undo, Redo, Copy, Copy image, Copy path, Select all, Clear picks), View (where photos open, Show hidden photos, Full screen F11), Go (the tabs, Ctrl+1, Ctrl+2 …) and Help (Ask Vexlo, About Vexlo and licences).',
    ],
  },
  {
    heading: 'BROWSE',
    lines: [
      'Browse shows the library as a grid, newest first. Group by date puts the photos under a heading for each day; untick it for one plain grid.',
      'The list on the left narrows what Browse shows. Its sections: When (Recent, years, months), People (named people), Tags (the user\'s own), Auto tags (in groups such as Animals or Places), Trips, Media types (Photos, Videos), Cameras (by maker and model), Folders (marked Not connected while a drive is away; a Pending import while one is open), Missing data (No location, No date), Sync (while a sync folder is chosen) and Filter sets.',
      'Click an entry to show only those items; click it again to take it off. Choices in different sections combine: Auto tags Beach and When 2023 shows the beach photos of 2023.',
      'The line above the grid shows how many items are shown, Pick all, Group by date, a pill for each filter in use (its ✕ takes it off) and Clear all.',
      'When photos are picked, a second line shows "Picked ★" with their number, a Filter box that shows only them, Clear (takes every pick off) and the action bar for them.',
      'The Map part of that line: Display shows a map above the photos with a pin for each place; clicking a pin chooses that photo. Filter then shows only the photos in the part of the map that can be seen. Items with no location are not on the map; a note under the map counts them and Show them lists them.',
      'Choosing is one click: it shows the photo in the details pane on the right, and the arrow keys move the choice. Picking marks photos to work on together: the circle at a photo\'s top-left corner, Ctrl-click (Cmd-click on a Mac), Shift-click for a run of photos from the one chosen last, Space on the chosen photo, Pick all, or Edit, Select all (Ctrl+A).',
      'Choosing a photo (one click) is not picking: the tools use the chosen photo only when Working on is Current.',
      'Double-click a photo, or choose it and press Enter, to open it large in the viewer; the arrow keys go to the next and previous, Esc closes, and Pop out moves it to a window of its own. Settings, Viewing chooses the full window or a separate window.',
      'Videos play in the viewer; Open in default player plays one in the computer\'s usual video player. Under a video: −1 s, ◀ frame, frame ▶, +1 s and Save frame (keys , . and S). Save frame writes the frame on screen as a photo next to the video, with the video\'s date and place; Show in Browse then goes to it.',
      'The details pane shows when the photo was taken, its size, folder, camera and location, the people in it, its tags (× takes one off, + adds one), the Hidden box, the Private box (while a sync folder is chosen), its auto tags, a small map with the place name, and the action bar.',
      'The action bar (beside Picked, and under the details) has buttons such as Email, Print and Tag…, and More ▾ with the rest: Share, Collage, Slideshow, Edit, Hide. Settings, Browsing chooses which buttons it shows.',
      'A right click on a photo offers Open, Pick (or Take off Picked), Email…, Print…, Copy (the files), Copy image (one picture as an image), Copy path (as text), Show in folder and Hide (or Unhide). With several photos picked, a right click on one of them acts on all the picked photos.',
      'Hiding: the Hidden box in the details pane, or a right click and Hide. Hidden photos stay out of Browse, People, Trips and the tools; Settings, Viewing, Show hidden (or View, Show hidden photos) lists them again, marked, so they can be unhidden. Files are never touched.',
    ],
  },
  {
    heading: 'WORKING ON SEVERAL PHOTOS',
    lines: [
      'Send and Create work on a set of photos, chosen at the top in Working on: Picked, Current (the photo chosen in Browse), or one of your tags. Clean up and Import/Export work on the whole library and have no Working on.',
      'The exceptions: Export (in Import/Export) has its own Working on with Picked, Filtered (the photos Browse is showing, with its filters) or a tag; Slideshow has "Photos from" and Photomosaic has "Tiles from", each with Picked, Filtered or a tag. Edit works on the photo chosen in its list, and Photomosaic rebuilds the photo chosen in Browse.',
      'If nothing is picked and a photo is chosen in Browse, Send and Create start on Current by themselves.',
      'There is no select-all inside a tool. There are two ways to make a set: pick the photos in Browse (Pick all picks everything Browse shows), or give them a tag and choose that tag in Working on.',
      'The user state tells how many photos are picked, how many of them are videos, whether one is chosen, and what Working on is set to. Never tell the user to pick photos they have already picked.',
    ],
  },
  {
    heading: 'ASK VEXLO FIND',
    lines: [
      'Ask Vexlo can find pictures from a description, such as "screenshots from this year" or "Anna hiking last summer".',
      'It narrows the library by when (a range of dates), who (people named in People) and where (a place looked up on the map), and then, for what the pictures show, looks closely at each remaining picture on this computer.',
      'When a name could mean several people or places, it asks in the chat which one is meant; when a word could be a person or a thing ("Rose"), it asks that too. Never mind ends the search.',
      'When many pictures fit, it asks whether to look at all of them or only the newest; while it looks it shows how far it has got with the time left, and Stop ends it early and still shows the best so far.',
      'The result is shown in Browse under a "Found" pill (its ✕ clears it); Show more in the chat adds the next 25 closest pictures.',
      'Videos cannot be looked at for what they show. Ask Vexlo cannot pick, tag or change what it finds: the user does that in Browse, for example with Pick all and Tag….',
    ],
  },
  {
    heading: 'SEND',
    lines: [
      { needs: 'send-email', text: 'Email opens a new email in the user\'s mail program with the items attached. It shows how big the set is and offers: Make them smaller (pictures as copies of 2048 pixels on the longest side, nothing cropped), Send in several emails (each under the limit, in date order), Send as is, and, when the set is too big, Send a link (a view-only OneDrive link).' },
      { needs: 'send-email', text: 'The limit is Size limit of one message in Settings, Email (20 MB unless changed). Sending makes attachments about a third bigger, which Email counts in.' },
      { needs: 'send-email', text: 'Subject, To (optional; several addresses separated by commas) and Message (optional) are filled in before pressing Email. A wrong address is named under the To field.' },
      { needs: 'send-print', text: 'Print lays the pictures out on pages: Paper (A4, Letter, 4 × 6 in, 5 × 7 in), Orientation (Portrait or Landscape), Photos per page (1, 2, 4 or 6), Fit (Fill the space, which crops, or Show the whole photo), Margin (mm), and Print the file name and date. A preview shows the first page; Print… opens the system print dialog, where the printer is chosen. Videos are left out, and it takes 500 photos at a time, the newest first.' },
      { needs: 'send-share', text: 'Share takes up to 100 items at a time: Share… hands the files to other programs through the system\'s share feature, and Get link makes a view-only OneDrive link that anyone can open, with Copy to put it on the clipboard. Files not already in OneDrive are copied to its "Vexlo shared" folder first, with the progress and Stop shown.' },
      'OneDrive is connected in Settings, OneDrive with Connect: the sign-in page opens and asks for the code Vexlo shows. Send a link and Get link need it.',
    ],
  },
  {
    heading: 'CREATE',
    lines: [
      { needs: 'create-collage', text: 'Collage lays photos on one page. The photos of Working on are listed on the right (As picked, Newest first or Oldest first); drag one onto the page or double-click it. Drag a photo to move it, drag a handle to resize, double-click to crop it inside its frame, Ctrl-drop onto another photo to swap them. Layout arranges up to 24 photos for you (press it again for another arrangement); To front, To back, Remove and Clear tidy the page.' },
      { needs: 'create-collage', text: 'The collage settings (the gear button) choose how to start (a blank page or a template that arranges the photos), the page (paper or a custom size, landscape, resolution), and how the photos look (border, border colour, corner, shadow, background) and snapping. The collage is kept as it is worked on; Save writes it as a picture.' },
      { needs: 'create-mosaic', text: 'Photomosaic rebuilds the photo chosen in Browse out of many small photos. "Tiles from" at the top chooses the photos to build it from (Picked, Filtered or a tag). Source photo chooses the part of the photo (drag and zoom); Picture its size (its own shape or a paper size); Tiles the tile size, No repeats within (how far apart a photo may appear again) and the blend with the source photo.' },
      { needs: 'create-mosaic', text: 'Quick draft shows a fast preview; Final builds the real picture in the background (with Cancel) and it can then be zoomed into; Save writes it as a picture.' },
      { needs: 'create-slideshow', text: 'Slideshow: New slideshow… makes one with a name. "Photos from" at the top chooses where photos come from (the picked photos, the photos Browse shows, or a tag); Add puts them at the end, Replace makes the slideshow just those photos, and a photo can be dragged onto the strip or double-clicked to add just that one.' },
      { needs: 'create-slideshow', text: 'A slideshow can be fixed (the photos put in it, in an order changed with Earlier and Later or by dragging) or follow a filter set (new photos that match join on their own; it shows the newest 30, 100, 500 or all of them).' },
      { needs: 'create-slideshow', text: 'Settings in the tool: Seconds each, Order (As arranged, Shuffled, Newest first, Oldest first), Change with (Fade, Slow zoom, Cut), Size (Fit shows each photo whole, Fill clips to the screen) and Caption (the date and place over each photo). Screen makes it the screen saver or a daily desktop or lock screen picture (on this computer: only available on Windows so far). More renames, duplicates or deletes a slideshow.' },
      { needs: 'create-slideshow', text: 'Play asks whether to use the whole screen (on which screen, when there are several) or Vexlo\'s window, and whether to start from the beginning or from the photo in the preview. While it plays: Space pauses or carries on, Left and Right go to the previous and next photo, F switches full screen, Esc stops; moving the mouse shows the controls.' },
      { needs: 'create-edit', text: 'Edit works on one photo at a time from the list of Working on (an edited photo is marked Edited). Drag the frame\'s handles to crop, Size to… snaps the frame to a shape such as Square or 3:2, Turn left, Turn right and Flip turn and mirror it, Color sets brightness, contrast, saturation, warmth, tint and black and white, and zoom enlarges part of it. Hold the \\ key to see the photo as it was; Reset takes every edit off.' },
      { needs: 'create-edit', text: 'Edits are kept for the photo as they are made, and the original file is never changed. Save writes the edited photo as a new picture.' },
      'The Save window (for a collage, a mosaic and an edited photo) asks for the Name, Format (JPEG with its Quality, PNG, GIF or WebP), Where (beside the original for an edited photo, Pictures, or Somewhere else), a Tag, and whether to show it in Browse. A file that is already there is never replaced: a number is added. A picture saved in a library folder joins the library.',
    ],
  },
  {
    heading: 'TAGS',
    lines: [
      'Tags are the user\'s own labels, such as Family or Garden. Tag… in the action bar (or + beside Tags in the details pane) adds one to the chosen or picked photos: type to find a tag or create a new one; common tags are offered. A tag every one of the photos has is marked.',
      'A tag\'s × in the details pane takes it off that photo; in Tag… for several photos, the × takes it off all of them. The Tags section on the left shows only the photos with one tag.',
      'Import can give every imported photo a tag, and the Save window can tag a new picture.',
      'Auto tags are labels Vexlo works out from each picture, such as Beach, Museum or Dog, while Auto tags is on in Settings, Picture analysis. They are listed under Auto tags on the left, in groups, and in the details pane. They cannot be edited; the user\'s own tags can.',
    ],
  },
  {
    heading: 'CLEAN UP',
    lines: [
      { needs: 'cleanup-duplicates', text: 'Duplicates: sets of exact copies of the same file content. In each set the one marked Keep stays and is the one Browse shows; another can be chosen to keep. The other copies can be moved to the Recycle Bin set by set or all at once, after a question, and got back from there. Copies made in the sync folder are marked Sync and are not removed here.' },
      { needs: 'cleanup-missing-dates', text: 'Missing dates: which dates count as missing (1 January of years that cameras with an unset clock stamp, or every date before a chosen year), and whether the file\'s own date is shown instead when a photo has no date inside it or a date that counts as missing. It only changes what Vexlo shows, for the whole library; Show them in Browse lists what is left with no date.' },
      { needs: 'cleanup-os', text: 'Desktop and screen saver: whether Vexlo set the desktop picture, the lock screen picture or the screen saver, with buttons to put the user\'s own back and to stop the daily photo. On this computer it says this is only available on Windows so far.' },
      { needs: 'cleanup-bursts', text: 'Bursts: runs of 3 or more shots taken within a second of each other in one folder. Click the frame to keep, then Hide the others for that burst, or for every burst at once; Ctrl+Z brings them back, and files are not changed.' },
    ],
  },
  {
    heading: 'IMPORT/EXPORT AND THE SYNC FOLDER',
    lines: [
      { needs: 'transfer-import', text: 'Import brings photos in from a camera card, a USB stick or drive, a folder or a zip file: choose it under Import from. A card or folder is only read. A zip file is first extracted into Vexlo\'s Inbox, after its contents and the free space are shown.' },
      { needs: 'transfer-import', text: 'Vexlo reads what the source holds and says what is new. Browse shows it as Pending import under Folders, where photos can be picked. Then choose Import (All, Exclude picked or Only picked), Into (the library folder), an optional Subfolder and Tag, and press Import. The copies are filed by year and date.' },
      { needs: 'transfer-export', text: 'Export copies the photos of its Working on out of Vexlo into a new folder or one zip file. Options: Size (originals or smaller copies as for Email), convert iPhone (HEIC) pictures to JPG, date-first file names; Private photos and Hidden photos (left out unless ticked); A list of the photos (vexlo-list.csv, with each one\'s file, date, place, tags and people); a folder or a zip file, Save in and the name; Subfolders (Year and date, Year and month, Same folders as in Vexlo, All in one folder).' },
      { needs: 'transfer-export', text: 'Export says how many items it takes, how big it is and how much room there is, and refuses a taken zip name, a name with \\ / : * ? " < > |, or too little room. A window shows the progress with Stop; at the end Show folder opens where it went.' },
      { needs: 'transfer-sync', text: 'Sync keeps one library folder, the sync folder (a family drive, say), up to date with copies of the photos of the other folders. New photos are copied in, filed by year and date. Photos marked Private are never copied, and originals are never changed or deleted.' },
      { needs: 'transfer-sync', text: 'In Import/Export, Sync: Sync folder chooses it (None turns sync off); Subfolder puts the copies in a folder inside it, such as vexlo_sync, apart from other files; Sync from ticks the folders to copy from; Sync now copies what waits and Pause stops it. Remind me at start about new items says at start when new items wait.' },
      'While a sync folder is chosen, Browse has a Sync section: New, not yet synced lists what is still waiting (with Sync now), and Private lists what is kept out. The Private box in a photo\'s details keeps it out of the sync folder.',
    ],
  },
  {
    heading: 'PEOPLE',
    lines: [
      'Vexlo finds the faces in the photos on this computer and groups similar ones, while the People checkbox is on in Settings, Picture analysis. There is no setting called Find faces. The People tab is shown only while that checkbox is on.',
      'The People tab has three lists: Named, To name and Ignored. In To name, each card is one person as far as Vexlo can tell, or a single face it could not place: This is… gives it a name, or picks someone already named to join them.',
      'Click a person to see their faces (Least confident first shows the likely mistakes; Most confident the clearest). Select faces (Shift-click for a run) to take them out with Move out of group, to give them to someone else with This is…, or to make one the person\'s icon with Use as icon. Ignore leaves a group or faces out of the lists; Ignored brings them back.',
      'A named person is listed under People in Browse, where a click shows only their photos. Every people edit can be undone.',
    ],
  },
  {
    heading: 'TRIPS',
    lines: [
      { needs: 'settings-trips', text: 'A trip is a run of days spent away from home; a day at home ends it. Photos and videos without a position count when their date falls inside a trip.' },
      { needs: 'settings-trips', text: 'Home comes first: in Settings, Trips, move the map to home and press This is home (later, Use this as home changes it). Until then, Browse\'s Trips section offers Set up trips….' },
      { needs: 'settings-trips', text: 'Settings, Trips also sets the Distance from home that counts as away, the Fewest nights away that make a trip (0 counts a day out) and the Distance within which photos are one stop.' },
      { needs: 'settings-trips', text: 'Browse lists the trips by year under Trips, named after where they went; click one to show its photos, and its route with numbered stops on the map when Display is on. ✎ renames a trip.' },
    ],
  },
  {
    heading: 'SETTINGS',
    lines: [
      '- Photo folders: the folders Vexlo shows, Add folder…, Remove (files are never deleted), Pause for a folder being read, which folder is the sync folder, and How often network folders are checked (local folders are watched by themselves).',
      '- Viewing: whether a double-click opens photos in the full window or a separate window; Show hidden (off again each time Vexlo starts).',
      '- Browsing: Days counted as recent (for Recent under When), and which buttons the action bar shows.',
      '- Trips: home, the distances and the nights that make a trip.',
      '- Picture analysis: Auto tags and People (face finding), and How hard should Vexlo work?, from Gentle to Fastest, which changes how fast the work goes, not what is found.',
      '- Email: the Size limit of one message.',
      '- OneDrive: Connect or Disconnect the OneDrive used for links, and what is in its "Vexlo shared" folder.',
      '- Ask Vexlo: turns this assistant on or off, whether first names of named people are sent, and the list of what is sent.',
      '- About: the version and the licences of the open-source software Vexlo uses (also Help, About Vexlo and licences).',
    ],
  },
  {
    heading: 'PRIVACY',
    lines: [
      'Nothing about the pictures is sent anywhere.',
      'Ask Vexlo sends the typed questions and the last few messages, some application information (the settings and their values, the tab, the date, the language and the system), a random number that counts questions per day, and the first names of the people the user named (this can be turned off in Settings, Ask Vexlo).',
      'It never sends pictures, thumbnails, faces, file or folder names, tag or trip names, where home is, or map coordinates.',
      'A note for the developer is sent only when the user sees it and answers Yes.',
      'Map tiles and place names come from public map services, which are sent map positions only (to draw the map and to name a place), never pictures.',
    ],
  },
  {
    heading: 'ANSWERS THAT ARE EASY TO GET WRONG',
    lines: [
      'Videos are always emailed exactly as they are. Vexlo cannot make a video smaller or split one across emails.',
      'A video too big for one email can go as a OneDrive link (Send a link in Email, or Get link in Share), or be copied out with Export.',
      'Suggest no service or program this guide does not list.',
      'What is picked is context, not something to open: start the steps at the tool when the right photos are already picked.',
      'The Collage exists: it is in Create, Collage.',
      'Editing a photo never changes the original; Save makes a new picture.',
      'A request for a feature that is only listed as "soon" or that is not mentioned here: say Vexlo does not have it yet and pass it on as feedback.',
      'Deleting all duplicates at once: Vexlo moves copies to the Recycle Bin only from Clean up, Duplicates, after the user has looked at them.',
    ],
  },
  {
    heading: 'EXAMPLES FOR THIS VERSION',
    lines: [
      { needs: 'send-email', text: 'How do I email this video? If the chosen item is the video, say: open Send, then Email; Working on is Current. Videos go as they are; if it is too big for one email, choose Send a link. Call go_to with send-email.' },
      { needs: 'send-print', text: 'Print several photos on one page: pick them in Browse, open Send, then Print, choose Photos per page (2, 4 or 6) and the paper, check the preview, then press Print…. Call go_to with send-print.' },
      'Find pink flowers and tag them: run a find for pink flowers; when Browse shows them, pick the right ones (or Pick all) and use Tag… in the action bar. Call go_to with browse only after the search.',
      { needs: 'create-collage', text: 'A collage of my dog photos: in Browse, click Dog under Auto tags (or the user\'s own tag), press Pick all, then open Create, Collage, and press Layout or choose a template in the collage settings. Call go_to with create-collage.' },
      { needs: 'create-mosaic', text: 'Make a mosaic of this photo: choose the photo in Browse, open Create, Photomosaic, choose the photos to build it from in Tiles from, press Quick draft, then Final, then Save. Call go_to with create-mosaic.' },
      { needs: 'cleanup-duplicates', text: 'Delete all my duplicates: do not delete anything yourself. Say: open Clean up, then Duplicates; look at each set, the one marked Keep stays, and move the others to the Recycle Bin. Call go_to with cleanup-duplicates.' },
    ],
  },
];

/** Whether this build has the place a line of the guide is about. */
function built(place: PlaceId, tools: readonly Tool[]): boolean {
  const nav = navigationOf(place, tools);
  if (!nav) return false;
  if (nav.kind === 'settings') return settingsPageBuilt(nav.page);
  if (nav.kind === 'tool') return tools.some((t) => t.group === nav.group && t.id === nav.tool && t.built);
  return true;
}

// Organising tools whose work is done elsewhere in this build: tagging through
// Tag…, hiding through the details pane and the menus.
const DONE_ELSEWHERE = new Set(['tags', 'hide']);

/** The tools this version lists as coming. */
function soonLine(tools: readonly Tool[]): string {
  const soon = tools
    .filter((t) => !t.built && !(t.group === 'organize' && DONE_ELSEWHERE.has(t.id)))
    .map((t) => (t.group === 'organize' ? t.label : `${t.label} (${GROUP_LABELS[t.group]})`));
  return soon.length > 0 ? `- Soon: ${soon.join(', ')}. These do not exist in this version yet.` : '';
}

export function userGuide(tools: readonly Tool[] = TOOLS): string {
  const parts = [OPENING];
  for (const s of SECTIONS) {
    const lines = s.lines
      .filter((l) => typeof l === 'string' || built(l.needs, tools))
      .map((l) => (typeof l === 'string' ? l : l.text));
    if (lines.length === 0) continue;
    parts.push(`${s.heading}\n${lines.map((l) => (l.startsWith('- ') ? l : `- ${l}`)).join('\n')}`);
  }
  const soon = soonLine(tools);
  if (soon) parts.push(`SOON\n${soon}`);
  return parts.join('\n\n');
}
