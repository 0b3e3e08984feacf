// The user guide sent with every question, so the answers are about this
// program. A section whose screen this build lacks is left out, and the tools
// still to come are listed as "soon".

import { GROUP_LABELS, TOOLS, type Tool } from '../tools/catalogue';
import { placeOpens, type PlaceContext, type PlaceId } from './places';

interface Section {
  heading: string;
  /** Left out unless every one of these places opens. */
  needs?: PlaceId[];
  lines: string[];
}

const OPENING =
  'Use this guide to explain how the app works and where things are. For setting keys, allowed values, defaults and the user\'s current values, the schema and user state are authoritative. If neither this guide nor the schema covers a question, say you are not sure rather than guessing. Features listed as "soon" do not exist yet: say so, and pass the wish on as feedback.';

const SECTIONS: Section[] = [
  {
    heading: 'WHAT VEXLO IS',
    lines: [
      'Vexlo shows the photos and videos in the folders the user gave it, as one library.',
      'It never moves, renames or changes the original files. Hiding, tags and dates it works out are kept in its own library.',
      'Pictures, thumbnails, faces and everything Vexlo works out from them stay on this computer.',
    ],
  },
  {
    heading: 'THE WINDOW',
    lines: [
      'The tabs along the top: Browse, People, then the tool tabs this version has, and Settings. People is only shown while face finding (the People checkbox in Settings, Picture analysis) is on.',
      'At the right of the tabs: the Undo and Redo buttons, the Processing pill while work runs in the background, and the Ask Vexlo button (or F1), which opens this chat.',
      'A line above the tabs shows notices, such as a folder that cannot be read.',
      'Ctrl+Z and Ctrl+Y (Cmd+Z and Cmd+Shift+Z on a Mac) undo and redo the user\'s own changes: tags, picks, hiding, people edits and date fixes. They never touch files.',
      'The menus File, Edit, View, Go and Help hold the same commands with their shortcuts. File, Rescan folders looks through every folder again.',
    ],
  },
  {
    heading: 'BROWSE',
    lines: [
      'Browse shows the library as a grid, newest first, grouped by day (Group by date can be turned off).',
      'The list on the left narrows what Browse shows: Media types (Photos only, Videos only), People, Tags (the user\'s own), Auto tags, Cameras, When (years, months and Recent), Folders and Missing data (no location, no date). Click an entry again to take it off.',
      'The line above the grid shows how many items are shown, Pick all, a pill for each filter in use (its ✕ takes it off) and Clear all.',
      'The Picked section shows how many photos are picked; its Filter box shows only the picked ones and Clear takes every pick off.',
      'The Map section: Display shows a map above the photos, and the box under it shows only the photos in the part of the map that can be seen. Items with no location are not on the map.',
      'Choosing is one click: it shows the photo in the details pane on the right. Picking marks photos to work on together: the circle at a photo\'s top-left corner, Ctrl-click (Cmd-click on a Mac), Shift-click for a run of photos, or Pick all.',
      'Choosing a photo (one click) is not picking: the tools use the chosen photo only when Working on is Current.',
      'Double-click a photo, or choose it and press Enter, to open it large; the arrow keys go to the next and previous, Escape closes. Settings, Viewing chooses the full window or a separate window.',
      'Videos play in the viewer. Under a paused video: −1 s, ◀ frame, frame ▶, +1 s and Save frame (keys , . and S). Save frame writes the frame as a photo next to the video, with the video\'s date and place.',
      'The details pane shows the date, camera, size, place with a small map, the tags with Tag… to add one, and the action bar with buttons for the tools.',
      'Hiding: right-click photos and choose Hide. Hidden photos stay out of Browse, People and the tools; Settings, Viewing, Show hidden shows them again so they can be unhidden. Files are never touched.',
    ],
  },
  {
    heading: 'WORKING ON SEVERAL PHOTOS',
    lines: [
      'Send and Create work on a set of photos, chosen at the top in Working on: Picked, Current (the photo chosen in Browse), or one of your tags. Clean up and Import/Export work on the whole library and have no Working on.',
      'If nothing is picked and a photo is chosen in Browse, Send and Create start on Current by themselves.',
      'There is no select-all inside a tool. There are two ways to make a set: pick the photos in Browse, or give them a tag and choose that tag in Working on.',
      'The user state tells how many photos are picked and whether one is chosen. Never tell the user to pick photos they have already picked.',
    ],
  },
  {
    heading: 'ASK VEXLO FIND',
    lines: [
      'Ask Vexlo can find pictures from a description, such as "screenshots from this year" or "Anna hiking last summer".',
      'It narrows the library by when, who (named people) and where (a place on the map), and then, for what the pictures show, looks closely at each remaining picture on this computer.',
      'When a name could mean several people or places, it asks in the chat which one is meant; when a word could be a person or a thing, it asks that too.',
      'When many pictures fit, it asks whether to look at all of them or only the newest; it shows its progress with the time left, and Stop ends it early and shows the best so far.',
      'The result is shown in Browse under a Found pill (its ✕ clears it); Show more in the chat adds the next closest pictures.',
      'Videos cannot be looked at for what they show. Ask Vexlo cannot pick, tag or change what it finds: the user does that in Browse.',
    ],
  },
  {
    heading: 'CREATE',
    needs: ['create-slideshow'],
    lines: [
      'Slideshow: New slideshow… makes one with a name. Photos from at the top chooses where photos come from (the picked photos, the photos Browse shows, or a tag); Add puts them at the end, Replace makes the slideshow just those photos.',
      'A slideshow can be fixed (the photos put in it, in an order that can be changed with Earlier and Later or by dragging) or live (a filter set: new photos that match join on their own).',
      'Settings in the tool: seconds each, order, how one photo gives way to the next, size and caption. Screen chooses whether it is used as the screen saver or for a daily desktop or lock screen picture.',
      'Play asks whether to use the whole screen (on which screen, when there are several) or Vexlo\'s window, and whether to start from the beginning or from the photo in the preview. While it plays: Space pauses or carries on, Left and Right go to the previous and next photo, F switches full screen, Esc stops; moving the mouse shows the controls.',
    ],
  },
  {
    heading: 'TAGS',
    lines: [
      'Tags are the user\'s own labels. Tag… in the details pane adds one to the chosen or picked photos: type to find a tag or create a new one; common tags are offered.',
      'A tag\'s ✕ in the details pane takes it off. The Tags section on the left shows only the photos with one tag.',
      'Auto tags are labels Vexlo works out from each picture, such as Beach, Museum or Dog, while Auto tags is on in Settings, Picture analysis. They are listed under Auto tags on the left, in groups.',
    ],
  },
  {
    heading: 'CLEAN UP',
    needs: ['cleanup-duplicates'],
    lines: [
      'Duplicates: sets of copies of the same photo. The one marked Keep stays; the others can be moved to the Recycle Bin set by set or all at once, and got back from there.',
      'Missing dates: the items with no date taken, and the rules for which other dates Vexlo may use instead (such as a date in the file name or the file\'s own date).',
      'Bursts: runs of 3 or more shots taken within a second in one folder. Keep one frame of each and hide the others; Ctrl+Z brings them back, files are not changed.',
      'Desktop and screen saver: whether Vexlo set the desktop picture, the lock screen picture or the screen saver, with buttons to put the user\'s own back. On this computer it says this is only available on Windows so far.',
    ],
  },
  {
    heading: 'IMPORT',
    needs: ['transfer-import'],
    lines: [
      'Import/Export, Import brings photos in from a camera card, a USB stick or drive, a folder or a zip file.',
      'Choose the source; Vexlo reads what it holds and shows it in Browse as a pending import. Choose the library folder to copy into, then keep all or the picked items. The copies join the library; the source is not changed.',
    ],
  },
  {
    heading: 'PEOPLE',
    needs: ['people'],
    lines: [
      'Vexlo finds the faces in the photos on this computer and groups similar ones, while the People checkbox is on in Settings, Picture analysis. There is no setting called Find faces.',
      'In the People tab, click a group to see its faces and give it a name; a named person is listed under People in Browse, where a click shows only their photos.',
      'Faces that do not belong can be taken off a person, groups can be joined, and every edit can be undone.',
    ],
  },
  {
    heading: 'SETTINGS',
    lines: [
      '- Photo folders: the folders Vexlo shows, Add folder…, Remove (files are never deleted), Pause or resume looking through a folder, and How often network folders are checked.',
      '- Viewing: whether photos open in the full window or a separate window; Show hidden.',
      '- Browsing: Days counted as recent, and which tools the action bar of the details pane shows.',
      '- Picture analysis: Auto tags and People (face finding), and how hard the background work runs, from Gentle to Fastest.',
      '- Ask Vexlo: turns this assistant on or off, whether first names of named people are sent, and the list of what is sent.',
      '- About: the version and the licences of the open-source software Vexlo uses.',
    ],
  },
  {
    heading: 'PRIVACY',
    lines: [
      'Nothing about the pictures is sent anywhere.',
      'Ask Vexlo sends the typed questions and the last few messages, some application information (the settings and their values, the tab, the version, the language and the system), and the first names of the people the user named (this can be turned off in Settings, Ask Vexlo).',
      'It never sends pictures, thumbnails, faces, file or folder names, tag or trip names, where home is, or map coordinates.',
    ],
  },
  {
    heading: 'ANSWERS THAT ARE EASY TO GET WRONG',
    lines: [
      'Suggest no service or program this guide does not list.',
      'What is picked is context, not something to open: start the steps at the tool when the right photos are already picked.',
      'A request for a feature that is only listed as "soon" or that is not mentioned here: say Vexlo does not have it yet and pass it on as feedback.',
      'Deleting all duplicates at once: Vexlo moves copies to the Recycle Bin only from Clean up, Duplicates, after the user has looked at them.',
    ],
  },
  {
    heading: 'EXAMPLES FOR THIS VERSION',
    needs: ['cleanup-duplicates'],
    lines: [
      'Delete all my duplicates: do not delete anything yourself. Say: open Clean up, then Duplicates; look at each set, the one marked Keep stays, and move the others to the Recycle Bin. Call go_to with cleanup-duplicates.',
      'Find pink flowers and tag them: run a find for pink flowers; when Browse shows them, pick the right ones and use Tag… in the details pane. Call go_to with browse only after the search.',
    ],
  },
];

/** The tools this version lists as coming, and the settings pages that say they are not there yet. */
function soonLine(ctx: PlaceContext, tools: readonly Tool[]): string {
  const soon = tools
    .filter((t) => t.group !== 'organize' && !placeOpens(`${t.group}-${t.id}`, { ...ctx, tools }))
    .map((t) => `${t.label} (${GROUP_LABELS[t.group as keyof typeof GROUP_LABELS]})`);
  if (!placeOpens('settings-trips', ctx)) soon.push('Trips');
  return soon.length > 0 ? `- Soon: ${soon.join(', ')}. These do not exist in this version yet.` : '';
}

export function userGuide(ctx: PlaceContext, tools: readonly Tool[] = TOOLS): string {
  const parts = [OPENING];
  for (const s of SECTIONS) {
    if (s.needs && !s.needs.every((p) => placeOpens(p, { ...ctx, tools }))) continue;
    parts.push(`${s.heading}\n${s.lines.map((l) => (l.startsWith('- ') ? l : `- ${l}`)).join('\n')}`);
  }
  const soon = soonLine(ctx, tools);
  if (soon) parts.push(`SOON\n${soon}`);
  return parts.join('\n\n');
}
