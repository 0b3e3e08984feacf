// The built-in help: short answers that work without the question service.
// Order matters: it breaks ties between topics of equal score.

import type { PlaceId } from './places';

export interface HelpTopic {
  id: string;
  /** The answer is about photos the user has to choose or pick first. */
  needsPhotos: boolean;
  keywords: readonly string[];
  text: string;
  goTo: PlaceId | null;
}

const lines = (...l: string[]) => l.join('\n');

export const HELP_TOPICS: readonly HelpTopic[] = [
  {
    id: 'pick', needsPhotos: false, goTo: 'browse',
    keywords: ['pick', 'select', 'choose', 'multiple', 'several', 'many', 'circle', 'star', 'ctrl', 'shift', 'picked'],
    text: lines(
      'Picking marks photos to work on together.',
      "1. In **Browse**, hover a photo's top-left corner and click the circle.",
      '2. Or **Ctrl-click** it (**Cmd-click** on a Mac). **Shift-click** picks a run of photos.',
      '3. The **Filter** box in the Picked section shows only your picked photos; **Clear** takes them all off.',
      'Send and Create then work on them (**Working on: Picked**).',
    ),
  },
  {
    id: 'email', needsPhotos: true, goTo: 'send-email',
    keywords: ['email', 'mail', 'attach', 'outlook', 'send photo', 'send video', 'video'],
    text: lines(
      'To email photos or videos:',
      '1. Pick them in **Browse**.',
      '2. Open **Send**, then **Email**.',
      '3. Choose how to send them: smaller copies, several emails, as they are, or a OneDrive link when they are too big.',
      '4. Fill in the subject, and the address if you like, then press **Email**: your mail program opens a new email with them.',
      'Videos are always sent exactly as they are. The size limit of one email is in **Settings, Email**.',
    ),
  },
  {
    id: 'print', needsPhotos: true, goTo: 'send-print',
    keywords: ['print', 'printer', 'paper', 'page', 'per page', 'contact sheet'],
    text: lines(
      'To print:',
      '1. Pick the photos in **Browse**.',
      '2. Open **Send**, then **Print**.',
      '3. Choose the paper and the photos per page (1, 2, 4 or 6).',
      '4. Check the preview, then press **Print...** to open the print dialog.',
    ),
  },
  {
    id: 'share', needsPhotos: true, goTo: 'send-share',
    keywords: ['share', 'nearby', 'airdrop', 'send to a friend', 'send to someone', 'whatsapp', 'teams', 'share sheet'],
    text: lines(
      'To share photos or videos with someone:',
      '1. Pick them in **Browse** (up to 100).',
      '2. Open **Send**, then **Share**.',
      '3. Press **Share…** to hand them to another program, or **Get link** for a view-only OneDrive link that anyone can open, then **Copy** it.',
      'Get link needs OneDrive connected in **Settings, OneDrive**.',
    ),
  },
  {
    id: 'mosaic', needsPhotos: false, goTo: 'create-mosaic',
    keywords: ['photomosaic', 'photo mosaic', 'mosaic', 'tiles', 'made of photos', 'made of many photos'],
    text: lines(
      'To make a photomosaic, choose two things: the source photo, and the photos to build it from.',
      '1. Choose the source photo in **Browse** with a click.',
      '2. Open **Create**, then **Photomosaic**.',
      '3. Choose the photos to build it from in **Tiles from** at the top: Picked, Filtered (what Browse shows) or a tag.',
      '4. Press **Quick draft** to see it, **Final** to build it, then **Save**.',
    ),
  },
  {
    id: 'collage', needsPhotos: true, goTo: 'create-collage',
    keywords: ['collage', 'montage', 'layout', 'poster', 'arrange'],
    text: lines(
      'To make a collage:',
      '1. Pick the photos in **Browse**.',
      '2. Open **Create**, then **Collage**.',
      '3. Drag photos from the list onto the page, or press **Layout** to arrange them for you (press it again for another arrangement).',
      '4. Press **Save** to save the collage as a picture.',
      'The **⚙** button starts from a template and sets the page, borders and background.',
    ),
  },
  {
    id: 'edit', needsPhotos: true, goTo: 'create-edit',
    keywords: ['edit', 'crop', 'rotate', 'turn', 'flip', 'brightness', 'contrast', 'saturation', 'black and white', 'balance', 'warmth', 'zoom', 'retouch', 'fix a photo'],
    text: lines(
      'To edit a photo:',
      '1. Choose the photo in **Browse**.',
      '2. Open **Create**, then **Edit**.',
      '3. Drag the frame to crop it, use **Turn left**, **Turn right** or **Flip**, and **Color** for brightness, contrast, warmth or black and white.',
      '4. Press **Save** to save the edited photo as a new picture. The original is never changed.',
    ),
  },
  {
    id: 'slideshow', needsPhotos: false, goTo: 'create-slideshow',
    keywords: ['slideshow', 'slide show', 'screen saver', 'screensaver', 'lock screen', 'desktop picture', 'wallpaper', 'background picture'],
    text: lines(
      'To show photos as a slideshow:',
      '1. Open **Create**, then **Slideshow**.',
      '2. Press **New slideshow…** and give it a name.',
      '3. Choose the photos in **Photos from** at the top (picked, Browse\'s photos or a tag), then press **Add**.',
      '4. Press **Play**, and choose the whole screen or Vexlo\'s window. Space pauses, the arrow keys go back and on, Esc stops.',
    ),
  },
  {
    id: 'desktop-revert', needsPhotos: false, goTo: 'cleanup-os',
    keywords: ['put back desktop', 'restore desktop', 'original desktop', 'original wallpaper', 'put back lock screen', 'restore lock screen', 'original screen saver', 'undo screen saver', 'stop daily photo'],
    text: lines(
      'To put your desktop picture, lock screen picture or screen saver back as they were:',
      '1. Open **Clean up**, then **Desktop and screen saver**.',
      '2. Press **Put back** beside the one you want back, or **Put everything back**.',
      'On this computer it says this is only available on Windows so far.',
    ),
  },
  {
    id: 'tag', needsPhotos: true, goTo: 'browse',
    keywords: ['tag', 'label', 'add tag', 'tagging', 'name photo', 'organise', 'organize', 'categorise', 'group photo'],
    text: lines(
      'To tag photos:',
      '1. Pick the photos in **Browse**, or choose one.',
      '2. Press **Tag…** in the action bar (beside Picked, or under the details on the right).',
      '3. Type a tag and choose it, or make a new one.',
      'Your tags are listed under **Tags** on the left, to show only the photos that have one.',
    ),
  },
  {
    id: 'untag', needsPhotos: true, goTo: 'browse',
    keywords: ['remove tag', 'delete tag', 'take off tag', 'untag', 'wrong tag'],
    text: lines(
      'To take a tag off photos:',
      '1. Choose the photo in **Browse**.',
      "2. In the details pane on the right, press the **×** on the tag's chip.",
      '3. For several picked photos, open **Tag…** and press the **×** beside the tag.',
      '**Ctrl+Z** puts it back.',
    ),
  },
  {
    id: 'autotags', needsPhotos: false, goTo: 'settings-analysis',
    keywords: ['auto tag', 'automatic tag', 'beach', 'dog', 'what is in', 'recognise', 'recognize', 'object'],
    text: lines(
      'Auto tags are labels Vexlo works out from the picture itself, such as Beach or Dog.',
      '1. They are made on this computer while **Auto tags** is on in **Settings, Picture analysis**.',
      '2. In **Browse**, open **Auto tags** on the left and click one to show only those photos.',
    ),
  },
  {
    id: 'people', needsPhotos: false, goTo: 'people',
    keywords: ['face', 'people', 'person', 'name', 'who', 'recognition'],
    text: lines(
      'Vexlo finds the faces in your photos on this computer and groups similar ones.',
      '1. Open the **People** tab, then **To name**.',
      '2. Press **This is…** on a group and type a name, or choose someone you named before.',
      '3. In **Browse**, click a person under **People** on the left to show only their photos.',
      'Face finding is the **People** checkbox in **Settings, Picture analysis**.',
    ),
  },
  {
    id: 'bursts', needsPhotos: false, goTo: 'cleanup-bursts',
    keywords: ['burst', 'bursts', 'quick shots', 'many shots', 'same moment', 'rapid', 'continuous shooting'],
    text: lines(
      'To tidy bursts (quick runs of shots of one moment):',
      '1. Open **Clean up**, then **Bursts**.',
      '2. In each burst, click the shot you want to keep.',
      '3. Press **Hide the others**, for that burst or for all of them. Nothing is deleted, and **Ctrl+Z** brings them back.',
    ),
  },
  {
    id: 'duplicates', needsPhotos: false, goTo: 'cleanup-duplicates',
    keywords: ['duplicate', 'copies', 'same photo', 'identical', 'twice', 'double', 'clean up', 'cleanup', 'delete duplicate', 'remove duplicate'],
    text: lines(
      'To tidy duplicates:',
      '1. Open **Clean up**, then **Duplicates**.',
      '2. Each set shows the copies of one photo; the one marked **Keep** stays.',
      '3. Move the other copies to the Recycle Bin, set by set or all at once. You can get them back from there.',
    ),
  },
  {
    id: 'dates', needsPhotos: false, goTo: 'cleanup-missing-dates',
    keywords: ['date', 'dates', 'missing date', 'wrong date', 'no date', 'when taken', 'timeline'],
    text: lines(
      'To fix missing or wrong dates, open **Clean up**, then **Missing dates**.',
      '1. Tick the dates that count as missing, such as 1 January 2000 from a camera whose clock was never set.',
      "2. Choose whether the file's own date is shown instead. Your files are never changed.",
      'In **Browse**, **Missing data** on the left shows the items with no date.',
    ),
  },
  {
    id: 'import', needsPhotos: false, goTo: 'transfer-import',
    keywords: ['import', 'camera card', 'sd card', 'memory card', 'usb stick', 'usb drive', 'flash drive', 'bring in photos', 'copy from card', 'get photos from'],
    text: lines(
      'To bring photos in from a card, a USB stick, a folder or a zip file:',
      '1. Open **Import/Export**, then **Import**.',
      '2. Choose the card, drive, folder or zip file under **Import from**.',
      '3. Press **Browse** to look through what it holds and pick photos, or import them all.',
      '4. Choose the library folder under **Into**, then press **Import**. The card is only read.',
    ),
  },
  {
    id: 'sync', needsPhotos: false, goTo: 'transfer-sync',
    keywords: ['sync', 'onedrive', 'icloud', 'dropbox', 'cloud', 'backup', 'back up', 'copy to folder', 'share online'],
    text: lines(
      'The sync folder collects copies of your photos, ready to share.',
      '1. Open **Import/Export**, then **Sync**.',
      '2. Choose one of your folders as the **Sync folder**, for example a family drive or a folder your cloud drive copies.',
      '3. Tick the folders to sync from, then press **Sync now**.',
      'Photos marked private are never copied there, and your originals are never changed.',
    ),
  },
  {
    id: 'export', needsPhotos: true, goTo: 'transfer-export',
    keywords: ['export', 'copy out', 'copy photos out', 'save photos to', 'zip', 'give photos', 'send folder', 'to a usb stick', 'to a drive'],
    text: lines(
      'To copy photos out of Vexlo, as files or as a zip file:',
      '1. Pick them in **Browse**.',
      '2. Open **Import/Export**, then **Export**.',
      '3. Choose a folder or a zip file, the place and the name, then press **Export**.',
      'Tick **A list of the photos** to take their tags and people along.',
    ),
  },
  {
    id: 'private', needsPhotos: true, goTo: 'browse',
    keywords: ['private', 'hide from sync', 'not share', 'keep secret', 'confidential'],
    text: lines(
      'To keep a photo out of the sync folder:',
      '1. Choose it in **Browse**.',
      '2. In the details pane, tick **Private** (it is there once a sync folder is chosen in **Import/Export, Sync**).',
      'Browse lists the private ones under **Sync** on the left.',
    ),
  },
  {
    id: 'folders', needsPhotos: false, goTo: 'settings-folders',
    keywords: ['folder', 'add folder', 'remove folder', 'directory', 'location of photos', 'scan', 'rescan', 'new photos'],
    text: lines(
      'To change the folders Vexlo looks at:',
      '1. Open **Settings, Photo folders**.',
      '2. Press **Add folder…** to add one, or **Remove** beside one to stop showing it. Your files are never deleted.',
      'New photos in those folders are found by themselves; **File, Rescan folders** looks again at once.',
    ),
  },
  {
    id: 'network', needsPhotos: false, goTo: 'settings-folders',
    keywords: ['network', 'nas', 'drive', 'disconnected', 'unplugged', 'rescan network'],
    text: lines(
      'Folders on the network are scanned again from time to time.',
      '1. Open **Settings, Photo folders**.',
      '2. Choose **How often network folders are checked**.',
      'A folder on a drive that is unplugged keeps its photos in Vexlo until the drive is back; **Folders** in Browse marks it **Not connected**.',
    ),
  },
  {
    id: 'trips', needsPhotos: false, goTo: 'settings-trips',
    keywords: ['trip', 'holiday', 'vacation', 'travel', 'home', 'away', 'journey'],
    text: lines(
      'Trips are runs of days away from home.',
      '1. Open **Settings, Trips** and set your home.',
      '2. Choose how far away and how many nights make a trip.',
      '3. Your trips are listed under **Trips** on the left of **Browse**; click one to see its photos, and its route on the map.',
    ),
  },
  {
    id: 'map', needsPhotos: false, goTo: 'browse',
    keywords: ['map', 'gps', 'place', 'where taken', 'location'],
    text: lines(
      'To use the map:',
      '1. In **Browse**, tick **Display** in the **Map** section.',
      '2. Move and zoom the map; click a pin to choose that photo.',
      '3. Tick **Filter** beside it to show only the photos in the part of the map you can see.',
    ),
  },
  {
    id: 'viewer', needsPhotos: false, goTo: 'settings-viewing',
    keywords: ['viewer', 'open photo', 'full size', 'full screen', 'zoom', 'double click', 'pop out', 'popout', 'separate window'],
    text: lines(
      'Double-click a photo in **Browse**, or choose it and press **Enter**, to open it.',
      '1. The arrow keys go to the next and the previous one; **Escape** closes it.',
      '2. **Pop out** moves it to a window of its own; **Settings, Viewing** chooses which one photos open in.',
    ),
  },
  {
    id: 'filter', needsPhotos: false, goTo: 'browse',
    keywords: ['filter', 'search', 'find photo', 'look for', 'year', 'month', 'camera', 'recent', 'browse', 'narrow'],
    text: lines(
      'To narrow down what Browse shows:',
      '1. Click entries in the list on the left: when, people, tags, auto tags, trips, media types, cameras, folders or missing data.',
      '2. Each choice shows as a pill above the photos; click its **✕** to take it off.',
      '3. **Clear all** shows everything again.',
    ),
  },
  {
    id: 'filterset', needsPhotos: false, goTo: 'browse',
    keywords: ['filter set', 'filter sets', 'save filter', 'saved filter', 'saved search', 'save search', 'keep filters'],
    text: lines(
      'To keep a combination of filters under a name:',
      '1. Choose the filters in **Browse**.',
      '2. Choose **File, Save filter set…** and give it a name.',
      '3. Click it under **Filter sets** on the left to choose the same filters again; its **⋯** renames or deletes it, or makes a slideshow of it.',
    ),
  },
  {
    id: 'emailsetup', needsPhotos: false, goTo: 'settings-email',
    keywords: ['email limit', 'size limit', 'mail limit', 'too big', 'too large', 'email account', 'smtp', 'gmail'],
    text: lines(
      'Open **Settings, Email** to set the **Size limit of one message**.',
      '1. Choose the most one email may carry.',
      '2. Bigger sets are then offered smaller or split into several emails.',
    ),
  },
  {
    id: 'processing', needsPhotos: false, goTo: 'settings-analysis',
    keywords: ['processing', 'slow', 'busy', 'background', 'pause', 'progress', 'analysis', 'analyse', 'analyze', 'cpu', 'fan', 'battery'],
    text: lines(
      'While Vexlo studies your photos (Auto tags, faces, duplicates), the **Processing** button at the top right shows how far along it is.',
      '1. Click it to see what is running, and press **Pause** to stop for now; **Resume** carries on.',
      '2. **Settings, Picture analysis** chooses how hard it works, from Gentle to Fastest.',
    ),
  },
  {
    id: 'privacy', needsPhotos: false, goTo: 'settings-ask',
    keywords: ['privacy', 'private data', 'upload', 'server', 'internet', 'safe', 'secure', 'sent', 'what does ask', 'cloud ai'],
    text: lines(
      'Your pictures never leave your computer, and neither do the names of your tags, people, trips or folders.',
      '1. Faces, auto tags and searches are all worked out on this computer.',
      '2. Ask Vexlo sends only the words you type and some facts about the app, such as its settings; **Settings, Ask Vexlo** lists them all.',
      'It can send the first names of the people you named; turn that off there.',
    ),
  },
  {
    id: 'videoframe', needsPhotos: false, goTo: 'browse',
    keywords: ['frame', 'still from', 'snapshot', 'screenshot of a video', 'picture from a video', 'photo from a video', 'save frame', 'step through'],
    text: lines(
      'To save a picture from a video:',
      '1. Open the video from **Browse**.',
      '2. Pause it near the moment, then step with **◀ frame** and **frame ▶** (the keys , and .).',
      '3. Press **Save frame** (the key S). The picture is saved next to the video, with its date and place.',
    ),
  },
  {
    id: 'hide', needsPhotos: true, goTo: 'settings-browsing',
    keywords: ['hide', 'hidden', 'unhide', 'hide photo', 'hide picture', 'keep out of browse'],
    text: lines(
      'Hiding keeps photos out of Browse, People, Trips and the tools. The files are never touched.',
      '1. Tick **Hidden** in the details pane, or pick the photos in **Browse**, right-click one and choose **Hide**.',
      '2. To see them again, turn on **Show hidden** in **Settings, Viewing**, pick them and choose **Unhide**.',
    ),
  },
  {
    id: 'find', needsPhotos: false, goTo: 'browse',
    keywords: ['find all', 'find screenshots', 'screenshot', 'pictures of', 'photos of', 'search for', 'look for', 'show me'],
    text: lines(
      'Finding pictures from a description (such as "screenshots from this year" or "Anna hiking last summer") needs **Ask Vexlo**, which cannot be reached right now.',
      'Until then, narrow **Browse** with the lists on the left: **Auto tags**, **People**, **When** or the **Map**.',
    ),
  },
  {
    id: 'notyet', needsPhotos: false, goTo: null,
    keywords: ['text bigger', 'bigger text', 'text size', 'font', 'gif', 'animation', 'animated', 'edit', 'rotate', 'crop', 'fix date', 'burst', 'thumbnail', 'clipboard', 'dark mode', 'dark theme', 'theme', 'language', 'translate'],
    text: lines(
      'Vexlo does not have that yet.',
      'Ask Vexlo can pass the wish on to the developer when it can be reached.',
      'Some things that sound alike are there: **Create, Edit** crops, turns and colours a photo; **Clean up, Bursts** tidies quick runs of shots; **Clean up, Missing dates** sets which dates count as missing; **Edit, Copy** puts photos on the clipboard.',
    ),
  },
  {
    id: 'askvexlo', needsPhotos: false, goTo: 'settings-ask',
    keywords: ['ask vexlo', 'help', 'assistant', 'chatbot', 'turn off help', 'questions left', 'limit', 'quota', 'today'],
    text: lines(
      'Ask Vexlo answers how-to questions, finds pictures from a description and changes settings for you (you confirm each change).',
      '1. Press the **?** button at the top right, or **F1**.',
      '2. There is a number of questions a day; when they are used up, the built-in help answers.',
      '3. **Settings, Ask Vexlo** turns it off and lists what is sent.',
    ),
  },
  {
    id: 'about', needsPhotos: false, goTo: 'settings-about',
    keywords: ['about', 'version', 'licence', 'license', 'notice', 'open source', 'credits', 'update'],
    text: lines(
      '**Settings, About** shows the version of Vexlo and the licences of everything it uses.',
      'It is also in the menu **Help, About Vexlo and licences**.',
    ),
  },
];
